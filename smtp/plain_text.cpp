#include "plain_text.h"

#include "gb18030_codes.h"
#include "text_rules.h"

namespace smtp {
namespace {

// Characters that break a line, or reorder or hide the text around them
// when shown: the controls, U+2028 and U+2029, and Unicode's bidirectional
// controls (UAX #9, 2.1 to 2.7).
constexpr bool BreaksPlainText(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

TextValue PlainShortText(std::string_view text) {
  TextValue plain;
  std::size_t characters = 0;
  bool blank = false;  // a run of breaking characters is owed one space
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = platform::CharacterLength(text, i);
    const std::string_view character = text.substr(i, length);
    const auto first = static_cast<unsigned char>(character[0]);
    // A lead byte without a second that fits, 0xFF, and a lead byte at
    // the end begin no character: a reader could take the next byte for
    // part of one.
    if ((length == 2 && !platform::IsGbkTrailByte(static_cast<unsigned char>(character[1]))) ||
        (length == 1 && (first == 0xFF || platform::IsGbkLeadByte(first)))) {
      ++i;
      continue;
    }
    i += length;
    // ASCII and the four-byte forms are read as the Unicode characters they
    // stand for; no two-byte character is a control, nor is 0x80, code page
    // 936's euro sign.
    const char32_t c = length == 4                   ? platform::DecodeFourByteForm(character)
                       : platform::IsAsciiByte(first) ? first
                                                      : char32_t{0xFFFF};
    if (BreaksPlainText(c)) {
      blank = !plain.empty();
      continue;
    }
    const std::size_t adding = blank ? 2 : 1;
    if (characters + adding > kMaxShownCharacters) {
      plain += "…";
      break;
    }
    if (blank) plain += ' ';
    plain += character;
    characters += adding;
    blank = false;
  }
  return plain;
}

}  // namespace smtp
