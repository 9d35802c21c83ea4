#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The byte rules by which the program reads its GBK and GB18030 texts and
// the ASCII text around them. Where two places read a text differently, they use two rules
// of this file, each named for what it is.
namespace platform {

// --- bytes and characters of GB18030, GBK and ASCII ---
constexpr bool IsAsciiByte(unsigned char byte) { return byte < 0x80; }

// How many bytes at the start of text are ASCII, read eight at a time: the
// same bytes in UTF-8, GBK and GB18030, so runs of them are copied, not
// converted or walked by characters.
inline std::size_t AsciiPrefixLength(std::string_view text) {
  constexpr std::uint64_t kTopBits = 0x8080808080808080;
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kTopBits) != 0) break;
  }
  while (i < text.size() && IsAsciiByte(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The first byte of a GBK double-byte character.
constexpr bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// A byte that can be the second byte of a GBK double-byte character; below
// 0x80 it is also an ASCII character of its own.
constexpr bool IsGbkTrailByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

// A byte of the second or fourth place of a GB18030 four-byte form, which
// no GBK double-byte character has in its second place.
constexpr bool IsFourByteFormDigit(unsigned char byte) { return byte >= 0x30 && byte <= 0x39; }

// The length in bytes of the character that starts at text[i]: 1 for an
// ASCII byte, 4 for a GB18030 four-byte form (lead, digit, lead, digit), 2
// for any other lead byte, the byte after it being its second whatever it
// is, and 1 for 0x80 and 0xFF, which begin no character. A character cut
// off by the end of the text ends there. Whoever walks a text by characters
// walks it with this, so that no byte inside a character is read as an ASCII
// character of its own.
constexpr std::size_t CharacterLength(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  if (!IsGbkLeadByte(at(0)) || left == 1) return 1;
  if (left >= 4 && IsFourByteFormDigit(at(1)) && IsGbkLeadByte(at(2)) &&
      IsFourByteFormDigit(at(3)))
    return 4;
  return 2;
}

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// --- blanks ---
// One of the six white-space bytes of C's isspace in the "C" locale: space,
// tab, line feed, vertical tab, form feed and carriage return. No byte of a
// GBK double-byte character is one, so a full-width space is no such byte.
constexpr bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A byte of value 32 or less: the space and the control characters below
// it, NUL included.
constexpr bool IsSpaceOrBelow(char c) { return static_cast<unsigned char>(c) <= 32; }

// text without the bytes at its start, its end or both ends that are blank
// by the rule given (one of the rules above).
template <typename Rule>
constexpr std::string_view TrimLeading(std::string_view text, Rule isBlank) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}
template <typename Rule>
constexpr std::string_view TrimTrailing(std::string_view text, Rule isBlank) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}
template <typename Rule>
constexpr std::string_view TrimBothEnds(std::string_view text, Rule isBlank) {
  return TrimTrailing(TrimLeading(text, isBlank), isBlank);
}

// --- lines and numbers ---
// Whether text holds a CR or an LF: in a line of a command, a header or a
// file it would end the line early.
constexpr bool HoldsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// What C's atoi reads at the start of text: IsCSpace bytes skipped, one
// optional "+" or "-", then decimal digits up to the first other byte; 0
// without digits. The value wraps modulo 2^32 as a two's-complement number
// instead of overflowing.
constexpr std::int32_t AtoiValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic wraps as the two's-complement value does, without
  // the undefined behaviour of signed overflow.
  std::uint32_t value = 0;
  for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

}  // namespace platform
