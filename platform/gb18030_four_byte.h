#pragma once
#include <string>
#include <string_view>

// GB18030's four-byte forms: the codes of every character that its one- and
// two-byte codes (ASCII and GBK) do not hold. A form is a pointer, counted
// from 0x81 0x30 0x81 0x30, written in four places of 126, 10, 126 and 10
// values: lead byte, digit, lead byte, digit. The same code on every system,
// since the Windows code page conversions know no four-byte forms.
namespace platform {

// Appends codePoint's four-byte form and returns true; false, appending
// nothing, when GB18030 has no four-byte form for it (an ASCII or GBK
// character, a private-use character of GBK's user-defined areas, a
// surrogate, a value beyond U+10FFFF).
bool AppendFourByteForm(char32_t codePoint, std::string& out);

// The character of a four-byte form (four bytes: lead byte, digit, lead
// byte, digit); U+FFFD for a form that stands for no character.
char32_t DecodeFourByteForm(std::string_view form);

}  // namespace platform
