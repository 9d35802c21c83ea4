#include "text_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "file_fixtures.h"
#include "gbk_text.h"

namespace {

using test_support::Gbk;

// A text's bytes as the program holds them, and its UTF-8 bytes (Utf8(u8"…")).
struct BothWays {
  const char* name;
  std::string held;
  std::string utf8;
};

class TextCodecBothWays : public testing::TestWithParam<BothWays> {};

TEST_P(TextCodecBothWays, ConvertsExactly) {
  EXPECT_EQ(platform::GbkToUtf8(GetParam().held), GetParam().utf8);
  EXPECT_EQ(platform::Utf8ToGbk(GetParam().utf8), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextCodecBothWays,
    testing::Values(
        BothWays{"empty", "", ""},
        BothWays{"ascii", "Hello, World! 0123 ~\t\r\n", "Hello, World! 0123 ~\t\r\n"},
        BothWays{"nul_byte_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        // 邮件发送配置: GB2312, its bytes as ever.
        BothWays{"gb2312", "\xD3\xCA\xBC\xFE\xB7\xA2\xCB\xCD\xC5\xE4\xD6\xC3", Utf8(u8"邮件发送配置")},
        BothWays{"ideographic_space", "\xA1\xA1", Utf8(u8"\u3000")},
        // 玥喆镕堃們: GBK beyond GB2312, GBK's bytes.
        BothWays{"gbk_only_names", "\xAB\x68\x86\xB4\xE9\x46\x88\xD2\x82\x83", Utf8(u8"玥喆镕堃們")},
        // €: GB18030's code, not the 0x80 of code page 936.
        BothWays{"euro_sign", "\xA2\xE3", Utf8(u8"€")},
        // ḿ: GB18030's two-byte code since 2005.
        BothWays{"m_with_acute", "\xA8\xBC", Utf8(u8"\u1E3F")},
        // U+E000, a user-defined character: GBK's user-defined area.
        BothWays{"user_defined_area", "\xAA\xA1", Utf8(u8"\uE000")},
        BothWays{"emoji", "\x94\x39\xBC\x38", Utf8(u8"🎂")},
        BothWays{"korean", "\x83\x36\x84\x33\x82\x37\xF4\x30\x83\x32\xEB\x35", Utf8(u8"한국어")},
        // 𠮷: CJK Extension B.
        BothWays{"beyond_the_bmp", "\x95\x34\xB2\x35", Utf8(u8"𠮷")},
        // Ελληνικά: GBK's Greek letters, and ά's four-byte form.
        BothWays{"greek_with_accent",
                 "\xA6\xA5\xA6\xCB\xA6\xCB\xA6\xC7\xA6\xCD\xA6\xC9\xA6\xCA\x81\x30\xCB\x34",
                 Utf8(u8"Ελληνικά")},
        // 中 Hi 🎂 €!
        BothWays{"mixed", "\xD6\xD0 Hi \x94\x39\xBC\x38 \xA2\xE3!", Utf8(u8"中 Hi 🎂 €!")},
        BothWays{"replacement_character", "\x84\x31\xA4\x37", Utf8(u8"\uFFFD")},
        // Long ASCII stretches, copied as they are, between characters
        // converted by the system and by the program.
        BothWays{"long_ascii_stretches",
                 "\xD6\xD0" + std::string(100, 'x') + "\x94\x39\xBC\x38" + std::string(64, 'y') +
                     "\xA2\xE3" + std::string(63, 'z') + "\xD6\xD0" + std::string(200, '.'),
                 Utf8(u8"中") + std::string(100, 'x') + Utf8(u8"🎂") + std::string(64, 'y') +
                     Utf8(u8"€") + std::string(63, 'z') + Utf8(u8"中") + std::string(200, '.')},
        // U+10FFFF, the last code point.
        BothWays{"last_code_point", "\xE3\x32\x9A\x35", Utf8(u8"\U0010FFFF")}),
    [](const testing::TestParamInfo<BothWays>& info) { return info.param.name; });

struct OneWay {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(TextCodecTest, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\x84\x31\xA4\x37";
  const OneWay cases[] = {
      {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"invalid byte", "\xFF", fffd},
      {"cut three-byte sequence before ascii", "\xE4\xB8z", fffd + "z"},
      {"overlong encoding", "\xC0\xAF", fffd + fffd},
  };
  for (const OneWay& c : cases) EXPECT_EQ(platform::Utf8ToGbk(c.input), c.expected) << c.name;
}

TEST(TextCodecTest, BytesThatAreNoCharacterBecomeReplacementCharacters) {
  const std::string fffd = Utf8(u8"\uFFFD");
  const OneWay cases[] = {
      {"code page 936's euro sign still reads", "a\x80", Utf8(u8"a€")},
      {"invalid byte", "a\xFF" "b", "a" + fffd + "b"},
      {"lead byte before ascii keeps the ascii", "\x81 x", fffd + " x"},
      {"lead byte before a long ascii stretch keeps it", std::string("\x81").append(80, '.'),
       fffd + std::string(80, '.')},
      {"lead byte at the end", Gbk(u8"中") + "\x81", Utf8(u8"中") + fffd},
      {"two invalid bytes", "\xFF\xFF", fffd + fffd},
      {"four-byte form cut off", "\x81\x30\x81", fffd + "0" + fffd},
      {"four-byte form between the BMP and the rest", "\x84\x31\xA5\x30", fffd},
      {"four-byte form beyond U+10FFFF", "\xE3\x32\x9A\x36", fffd},
  };
  for (const OneWay& c : cases) EXPECT_EQ(platform::GbkToUtf8(c.input), c.expected) << c.name;
}

// Long texts make the output grow many times, also between replacements.
TEST(TextCodecTest, LongTextsConvertWhole) {
  const std::string utf8Unit = Utf8(u8"中a😀"), fffd = Utf8(u8"\uFFFD");
  std::string held, utf8, replaced;
  for (int i = 0; i < 100000; ++i) {
    held += Gbk(u8"中a") + "\x94\x39\xFC\x36";  // 😀
    utf8 += utf8Unit;
    replaced += fffd;
  }
  EXPECT_EQ(platform::GbkToUtf8(held), utf8);
  EXPECT_EQ(platform::Utf8ToGbk(utf8), held);

  const std::string invalid(100000, '\xFF');
  EXPECT_EQ(platform::GbkToUtf8(invalid), replaced);
}

// Every character typed comes back as typed; only a private-use character
// that neither GBK nor GB18030 assigns may become "?".
TEST(TextCodecTest, EveryCharacterComesBack) {
  EXPECT_EQ(test_support::CountScalarValuesFailing([](char32_t c, const std::string& utf8) {
              const std::string held = platform::Utf8ToGbk(utf8);
              return platform::GbkToUtf8(held) == utf8 || (held == "?" && c >= 0xE000 && c <= 0xF8FF);
            }),
            0);
}

}  // namespace
