#pragma once
#include <string_view>

// The byte rules by which the program reads its GBK texts and the ASCII text
// around them. Where two places read a text differently, they use two rules
// of this file, each named for what it is.
namespace platform {

constexpr bool IsAsciiByte(unsigned char byte) { return byte < 0x80; }

// The first byte of a GBK double-byte character.
constexpr bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// A byte that can be the second byte of a GBK double-byte character; below
// 0x80 it is also an ASCII character of its own.
constexpr bool IsGbkTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

}  // namespace platform
