#pragma once
#include <string>
#include <string_view>

// The one- and two-byte codes of GB18030 (ASCII and GBK) as the operating
// system converts them; text_codec.cpp adds what the system does not know.
namespace platform {

// Appends the GBK bytes of codePoints (code points below U+10000, none with
// a GB18030 four-byte form); one the system's table lacks becomes "?".
void AppendSystemGbk(std::u32string_view codePoints, std::string& gbk);

// Appends gbk (no GB18030 four-byte forms in it) as UTF-8; every byte
// sequence the system's table does not define becomes U+FFFD.
void AppendSystemGbkAsUtf8(std::string_view gbk, std::string& utf8);

}  // namespace platform
