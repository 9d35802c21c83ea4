#pragma once
#include <cstdint>
#include <string_view>

// The byte rules by which the program reads its GBK texts and the ASCII text
// around them. Where two places read a text differently, they use two rules
// of this file, each named for what it is.
namespace platform {

// --- bytes of GBK and ASCII ---
constexpr bool IsAsciiByte(unsigned char byte) { return byte < 0x80; }

// The first byte of a GBK double-byte character.
constexpr bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// A byte that can be the second byte of a GBK double-byte character; below
// 0x80 it is also an ASCII character of its own.
constexpr bool IsGbkTrailByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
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
