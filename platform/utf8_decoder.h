#pragma once
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the UTF-8 character at the start of rest (not empty) and moves rest
// past it. An ill-formed sequence gives U+FFFD for its longest well-formed
// prefix, at least one byte (the maximal subpart that the Unicode standard
// replaces), so one bad character gives one replacement.
constexpr char32_t NextUtf8CodePoint(std::string_view& rest) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    rest.remove_prefix(1);
    return lead;
  }
  std::size_t length = 1;
  char32_t codePoint = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    rest.remove_prefix(1);
    return kReplacementCharacter;
  }
  std::size_t i = 1;
  for (; i < length && i < rest.size(); ++i) {
    const unsigned char b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;  // it starts anew
    codePoint = (codePoint << 6) | (b & 0x3F);
  }
  rest.remove_prefix(i);
  return i == length ? codePoint : kReplacementCharacter;
}

// Appends the UTF-8 bytes of codePoint, a Unicode scalar value.
inline void AppendUtf8(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
    return;
  }
  const int continuations = codePoint < 0x800 ? 1 : codePoint < 0x10000 ? 2 : 3;
  const unsigned lead = (0xF0u << (3 - continuations)) & 0xFF;  // 110…, 1110… or 11110…
  out += static_cast<char>(lead | (codePoint >> (6 * continuations)));
  for (int i = continuations - 1; i >= 0; --i)
    out += static_cast<char>(0x80 | ((codePoint >> (6 * i)) & 0x3F));
}

// True when text is well-formed UTF-8 (a U+FFFD written in it included).
constexpr bool IsWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t before = text.size();
    if (NextUtf8CodePoint(text) == kReplacementCharacter &&
        !(lead == 0xEF && before - text.size() == 3))
      return false;
  }
  return true;
}

}  // namespace platform
