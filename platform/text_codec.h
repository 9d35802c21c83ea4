#pragma once
#include <string>
#include <string_view>

// Conversion between the program's texts and UTF-8, used at the window's
// edge and for a server's words written in UTF-8. A text is GB18030, held as GBK where it can be: a character
// of GBK keeps its GBK bytes (those of code page 936), and a character that
// GBK lacks takes its GB18030 code.
namespace platform {

// A byte sequence that is neither GBK nor a GB18030 form becomes U+FFFD. The
// euro sign of code page 936 (0x80) reads as the euro sign.
std::string GbkToUtf8(std::string_view gbk);

// Every character keeps its GBK bytes, except the euro sign, which takes its
// GB18030 code A2 E3 (a standard GB18030 decoder refuses the 0x80 of code
// page 936); any other character takes its GB18030 code. Only a private-use
// character that neither holds becomes "?". Invalid UTF-8 becomes U+FFFD's
// code.
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace platform
