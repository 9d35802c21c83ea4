#pragma once
#include <string_view>

#include "text_value.h"

namespace test_support {

// text (UTF-8) as glibc's GB18030 writes it: GBK's bytes where GBK holds a
// character (but for the euro sign, A2 E3), four-byte forms for the rest.
// The empty text when text is not UTF-8.
TextValue Gb18030(std::u8string_view text);

}  // namespace test_support
