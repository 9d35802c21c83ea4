#pragma once
#include <string>
#include <string_view>

#include "text_codec.h"

namespace test_support {

// A GBK text written as it reads, Gbk(u8"张三"): the one way every test
// writes one. The tests keep the compiler's execution character set, so a
// plain narrow literal holds UTF-8 bytes; raw GBK bytes are written as
// escapes ("\xD5\xC5").
inline std::string Gbk(std::u8string_view text) {
  return platform::Utf8ToGbk({reinterpret_cast<const char*>(text.data()), text.size()});
}

}  // namespace test_support
