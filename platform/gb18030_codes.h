#pragma once
#include <string>
#include <string_view>

// The codes of GB18030 that code page 936 (GBK as Windows has it) lacks:
// kept by the program itself, since the Windows code page conversions know
// none of them, so that every system writes and reads the same bytes.
namespace platform {

// --- two-byte codes ---
// GB18030's two-byte code for a character that code page 936 lacks or
// writes otherwise (the euro sign, 0x80 there); empty for any other.
std::string_view TwoByteCodeBeyondGbk(char32_t codePoint);

// The character of such a two-byte code; 0 for any other two bytes.
char32_t CharacterOfTwoByteCodeBeyondGbk(std::string_view code);

// --- four-byte forms ---
// The codes of every character that the one- and two-byte codes do not
// hold. A form is a pointer, counted from 0x81 0x30 0x81 0x30, written in
// four places of 126, 10, 126 and 10 values: lead byte, digit, lead byte,
// digit.

// Appends codePoint's four-byte form and returns true; false, appending
// nothing, when GB18030 has no four-byte form for it (an ASCII or GBK
// character, a private-use character of GBK's user-defined areas, a
// surrogate, a value beyond U+10FFFF).
bool AppendFourByteForm(char32_t codePoint, std::string& out);

// The character of a four-byte form (four bytes: lead byte, digit, lead
// byte, digit); U+FFFD for a form that stands for no character.
char32_t DecodeFourByteForm(std::string_view form);

}  // namespace platform
