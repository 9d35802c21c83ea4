#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "text_codec.h"
#include "utf8_decoder.h"

namespace test_support {

// A GBK text written as it reads, Gbk(u8"张三"): the one way every test
// writes one. The tests keep the compiler's execution character set, so a
// plain narrow literal holds UTF-8 bytes; raw GBK bytes are written as
// escapes ("\xD5\xC5").
inline std::string Gbk(std::u8string_view text) {
  return platform::Utf8ToGbk({reinterpret_cast<const char*>(text.data()), text.size()});
}

// How many Unicode scalar values fail holds(code point, its UTF-8 bytes);
// the first few are added as failures of the running test.
template <typename Check>
int CountScalarValuesFailing(Check holds) {
  int failing = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    platform::AppendUtf8(c, utf8);
    if (!holds(c, utf8) && ++failing <= 5)
      ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
  return failing;
}

}  // namespace test_support
