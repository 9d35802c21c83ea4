#include "gb18030_codes.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "gbk_text.h"
#include "text_codec.h"

// The program's texts against glibc's GB18030 converter, over every Unicode
// scalar value and every four-byte form: the codes the program keeps itself
// are those the Windows build cannot take from its code page conversions.
namespace {

class Glibc {
 public:
  Glibc(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Glibc() { iconv_close(cd_); }
  Glibc(const Glibc&) = delete;
  Glibc& operator=(const Glibc&) = delete;

  // input converted; empty when glibc refuses it.
  std::string Convert(std::string input) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* in = input.data();
    char* dst = out;
    std::size_t inLeft = input.size(), outLeft = sizeof out;
    if (iconv(cd_, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) return {};
    return std::string(out, dst);
  }

 private:
  iconv_t cd_;
};

std::string Utf32(char32_t c) { return std::string(reinterpret_cast<const char*>(&c), 4); }

// GB18030-2022, which glibc follows, gave these characters two-byte codes
// that earlier decoders read as private-use characters. Their four-byte
// forms of the 2005 edition stay: decoders of that edition (Python's, the
// WHATWG Encoding Standard's) read them, glibc refuses them.
bool MovedIn2022(char32_t c) { return (c >= 0xFE10 && c <= 0xFE19) || (c >= 0x9FB4 && c <= 0x9FBB); }

TEST(Gb18030CodesTest, EveryScalarValueAsGlibcWritesIt) {
  Glibc glibc("GB18030", "UTF-32LE");
  ASSERT_EQ(glibc.Convert(Utf32(U'𠮷')), "\x95\x34\xB2\x35");
  // Where glibc writes a two-byte code of the 2022 edition, the four-byte
  // form stays (glibc reads the six beyond the BMP back: the other test); a
  // private-use character it no longer assigns becomes "?".
  EXPECT_EQ(test_support::CountScalarValuesFailing([&](char32_t c, const std::string& utf8) {
              const std::string ours = platform::Utf8ToGbk(utf8);
              const std::string theirs = glibc.Convert(Utf32(c));
              return ours == theirs || (theirs.size() == 2 && (MovedIn2022(c) || c >= 0x10000)) ||
                     (theirs.empty() && ours == "?");
            }),
            0);
}

TEST(Gb18030CodesTest, EveryFourByteFormAsGlibcReadsIt) {
  Glibc glibc("UTF-32LE", "GB18030");
  int differing = 0;
  std::string form(4, '\0');
  for (int b1 = 0x81; b1 <= 0xFE; ++b1)
    for (int b2 = 0x30; b2 <= 0x39; ++b2)
      for (int b3 = 0x81; b3 <= 0xFE; ++b3)
        for (int b4 = 0x30; b4 <= 0x39; ++b4) {
          form = {static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                  static_cast<char>(b4)};
          const char32_t ours = platform::DecodeFourByteForm(form);
          const std::string theirs = glibc.Convert(form);
          const bool same =
              theirs.empty() ? ours == 0xFFFD || MovedIn2022(ours) : Utf32(ours) == theirs;
          if (!same && ++differing <= 5) ADD_FAILURE() << std::hex << b1 << b2 << b3 << b4;
        }
  EXPECT_EQ(differing, 0);
}

}  // namespace
