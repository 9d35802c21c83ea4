#include "header_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "base64.h"
#include "gbk_text.h"
#ifndef _WIN32
#include "child_process.h"
#endif

namespace smtp {
namespace {

using test_support::Gbk;

// 23 two-byte characters, 46 bytes in GBK.
const std::string kSubject23 = Gbk(u8"二十三个汉字的主题行正好被切开在一个字符的中间");

TEST(IsAsciiText, TopBitDecides) {
  EXPECT_TRUE(IsAsciiText(""));
  EXPECT_TRUE(IsAsciiText("plain \x7F text"));
  EXPECT_FALSE(IsAsciiText("\x80"));
  EXPECT_FALSE(IsAsciiText("abc\xFF"));
}

TEST(CharsetLabel, SmallestCharsetThatHoldsTheText) {
  const struct {
    std::string text;
    const char* label;
  } cases[] = {
      {"", "us-ascii"},
      {"plain \x7F text", "us-ascii"},
      {"ab\xB0\xA1", "gb2312"},                  // ab啊
      {Gbk(u8"张三 <a@x>，你好"), "gb2312"},
      {"\xAB\x68", "gb18030"},                   // 玥, GBK only
      {"\xA1\xA1\x86\xB4", "gb18030"},           // ideographic space, 喆
      {"\xA2\xE3", "gb18030"},                   // € in GB18030; no character of GB2312
      {"\xB0\xA1\x94\x39\xBC\x38", "gb18030"},  // 啊🎂
      {"\x80", "gb18030"},                        // no character at all
      {"\xD7\xFA", "gb18030"},                   // past the end of GB2312's last row
  };
  for (const auto& c : cases) EXPECT_STREQ(CharsetLabel(c.text), c.label) << c.text;
}

#ifndef _WIN32
// The strict GB2312 codec of Python's email package decodes exactly the
// double-byte characters labelled gb2312, over the whole double-byte range.
TEST(CharsetLabel, Gb2312IsWhatAStrictDecoderReads) {
  const std::optional<std::string> decodable = test_support::RunCommand(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "for lead in range(0x81, 0xFF):\n"
       "  for trail in range(0x40, 0xFF):\n"
       "    try: bytes([lead, trail]).decode('gb2312'); ok = '1'\n"
       "    except UnicodeDecodeError: ok = '0'\n"
       "    sys.stdout.write(ok)\n"});
  ASSERT_TRUE(decodable.has_value());
  ASSERT_EQ(decodable->size(), 126u * 191u);
  std::size_t at = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail, ++at) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      EXPECT_EQ(std::string_view(CharsetLabel(pair)) == "gb2312", (*decodable)[at] == '1')
          << std::hex << lead << ' ' << trail;
    }
  }
}
#endif

// The encoded words of text, labelled label, cut into pieces of the given
// byte sizes.
std::string Words(const std::string& text, const char* label,
                  const std::vector<std::size_t>& sizes) {
  std::string words;
  std::size_t at = 0;
  for (const std::size_t size : sizes) {
    if (at != 0) words += "\r\n ";
    words += std::string("=?") + label + "?B?" + Base64Encode(text.substr(at, size), false) + "?=";
    at += size;
  }
  return words;
}

struct WordCase {
  std::string text;
  const char* label;
  std::vector<std::size_t> sizes;
};

// Twelve four-byte characters: 🎂 is 94 39 BC 38 in GB18030.
std::string Cakes(std::size_t count) {
  std::string cakes;
  for (std::size_t i = 0; i < count; ++i) cakes += "\x94\x39\xBC\x38";
  return cakes;
}

const WordCase kWordCases[] = {
    // Single bytes of 0x80 start no character, so each halving falls where it is.
    {std::string(1, '\x80'), "gb18030", {1}},
    {std::string(45, '\x80'), "gb18030", {45}},
    {std::string(46, '\x80'), "gb18030", {23, 23}},
    {std::string(90, '\x80'), "gb18030", {45, 45}},
    {std::string(91, '\x80'), "gb18030", {45, 23, 23}},
    {std::string(100, '\x80'), "gb18030", {25, 25, 25, 25}},
    {std::string(181, '\x80'), "gb18030", {45, 45, 45, 23, 23}},
    // The cut at byte 23 would split the twelfth character: it moves to its start.
    {kSubject23, "gb2312", {22, 24}},
    // Characters are counted from the start: after one ASCII byte, byte 23
    // begins a character, so the cut stays.
    {"a" + kSubject23.substr(0, 44) + "b", "gb2312", {23, 23}},
    {"ab" + kSubject23.substr(0, 44), "gb2312", {22, 24}},
    // A lead byte pairs with whatever follows it, even an ASCII byte.
    {std::string(22, '\x80') + "\xB0x" + std::string(22, '\x80'), "gb18030", {22, 24}},
    // Four-byte characters: the cut moves back to the start of the one it
    // falls in, also when the characters before it are not four bytes long.
    {Cakes(11) + "a", "gb18030", {45}},
    {Cakes(12), "gb18030", {24, 24}},
    {"a" + Cakes(12), "gb18030", {21, 28}},
    {"\xB0\xA1" + Cakes(11), "gb18030", {22, 24}},
    // Runs of ASCII too long for a line go as words of their own charset.
    {std::string(701, 'x'),
     "us-ascii",
     {43, 44, 44, 44, 43, 44, 44, 44, 43, 44, 44, 44, 44, 44, 44, 44}},
};

TEST(EncodeHeaderText, WordSizes) {
  for (const WordCase& c : kWordCases) {
    SCOPED_TRACE(c.text.size());
    ASSERT_EQ(std::accumulate(c.sizes.begin(), c.sizes.end(), std::size_t{0}), c.text.size());
    const std::string encoded = EncodeHeaderText(c.text);
    EXPECT_EQ(encoded, Words(c.text, c.label, c.sizes));
    for (std::size_t at = 0; at < encoded.size();) {
      const std::size_t end = std::min(encoded.find("\r\n ", at), encoded.size());
      EXPECT_LE(end - at, 75u) << "word at " << at;
      at = end + 3;
    }
  }
}

TEST(EncodeHeaderText, SplitSubjectKeepsWholeCharacters) {
  // 11 characters, then the 12 after them on a folded line.
  EXPECT_EQ(EncodeHeaderText(kSubject23),
            "=?gb2312?B?tv7Krsj9uPa6utfWtcTW98zi0NDV/Q==?=\r\n"  // 二十三个汉字的主题行正
            " =?gb2312?B?usOxu8fQv6rU2tK7uPbX1rf7tcTW0Lzk?=");  // 好被切开在一个字符的中间
}

TEST(EncodeHeaderText, AsciiIsFoldedAtItsBlanks) {
  // Short enough: as it is.
  EXPECT_EQ(EncodeHeaderText("Re: 100% \"done\", <ok>;", 9), "Re: 100% \"done\", <ok>;");
  EXPECT_EQ(EncodeHeaderText(""), "");
  EXPECT_EQ(EncodeHeaderText("one two three", 70), "one two\r\n three");
  // Blanks at the end stay on the last line, which would otherwise hold
  // blanks alone; blanks at the start are never folded before.
  EXPECT_EQ(EncodeHeaderText("one two   ", 74), "one\r\n two   ");
  EXPECT_EQ(EncodeHeaderText("  one two", 74), "  one\r\n two");
  // A run of 700 characters, its blank included, still goes as it is.
  const std::string run(699, 'x');
  EXPECT_EQ(EncodeHeaderText("a " + run, 9), "a\r\n " + run);
  // No line holds more than 78 characters unless one word does; the folding CR LF
  // goes before a blank, so unfolding gives the text back.
  std::string subject;
  for (int i = 0; i < 30; ++i) subject += "word" + std::to_string(i) + "  ";
  subject += "end\t ";
  const std::string folded = EncodeHeaderText(subject, 9);
  std::string unfolded = folded;
  for (std::size_t crlf; (crlf = unfolded.find("\r\n")) != std::string::npos;)
    unfolded.erase(crlf, 2);
  EXPECT_EQ(unfolded, subject);
  std::size_t column = 9;
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(folded.find("\r\n", at), folded.size());
    EXPECT_LE(column + end - at, kFoldLineLength) << folded.substr(at, end - at);
    if (end == folded.size()) break;
    EXPECT_EQ(folded[end + 2], ' ');
    at = end + 2;
    column = 0;
  }
}

TEST(FormatMailbox, Forms) {
  EXPECT_EQ(FormatMailbox({"", "a1@x"}), "a1@x");
  EXPECT_EQ(FormatMailbox({"\"Lee, Ann\"", "a1@x"}), "\"Lee, Ann\" <a1@x>");
  EXPECT_EQ(FormatMailbox({Gbk(u8"张三"), "a1@x"}), "=?gb2312?B?1cXI/Q==?= <a1@x>");  // 张三
  EXPECT_EQ(FormatMailbox({}), "");
}

TEST(FormatMailboxList, FoldedBetweenMailboxes) {
  const RecipientList list{{"", "first@example.com"},
                           {"Second Person", "second@example.com"},
                           {Gbk(u8"张三"), "third@example.com"},
                           {"", "fourth@example.com"}};
  EXPECT_EQ(FormatMailboxList(list, 4),
            "first@example.com,Second Person <second@example.com>,\r\n"
            " =?gb2312?B?1cXI/Q==?= <third@example.com>,fourth@example.com");
}

TEST(FormatMailboxList, JoinedByCommaAlone) {
  EXPECT_EQ(FormatMailboxList({}), "");
  EXPECT_EQ(FormatMailboxList({{"", "a1"}}), "a1");
  EXPECT_EQ(FormatMailboxList({{"", "a1"}, {"Ann", "b2"}, {Gbk(u8"李四"), "c3"}}),
            "a1,Ann <b2>,=?gb2312?B?wO7LxA==?= <c3>");  // 李四
}

}  // namespace
}  // namespace smtp
