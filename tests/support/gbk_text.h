#pragma once
#include <string>
#include <string_view>

#include "text_codec.h"

namespace test_support {

// A GBK text written as it reads, Gbk(u8"张三"), in any test: the bytes of a
// plain narrow literal depend on the target's execution character set.
inline std::string Gbk(std::u8string_view text) {
  return platform::Utf8ToGbk({reinterpret_cast<const char*>(text.data()), text.size()});
}

}  // namespace test_support
