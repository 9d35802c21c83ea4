#pragma once
#include <string_view>

namespace smtp {

// True when no byte has its top bit set.
bool IsAsciiText(std::string_view text);

// The charset that holds text, for a header's encoded words or the body:
// "us-ascii" for an ASCII text, "gb2312" when every character is one of
// GB2312's that GB2312 decoders read as GBK does (the bytes are the same in
// GBK), else "gb18030".
const char* CharsetLabel(std::string_view text);

}  // namespace smtp
