#include "header_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "gbk_text.h"
#include "text_rules.h"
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
      // "·" and "—" as GBK writes them: GB2312 decoders read A1A4 and A1AA as
      // other characters; their neighbours read alike.
      {"\xA1\xA4", "gb18030"},
      {"\xA1\xAA", "gb18030"},
      {Gbk(u8"迈克尔·乔丹——测试"), "gb18030"},
      {"\xA1\xA3\xA1\xA5\xA1\xA9\xA1\xAB", "gb2312"},  // 。ˉ～‖
  };
  for (const auto& c : cases) EXPECT_STREQ(CharsetLabel(c.text), c.label) << c.text;
}

#ifndef _WIN32
// Exactly the double-byte characters that Python's strict GB2312 codec
// reads, and reads as GB18030 does, are labelled gb2312, over the whole
// double-byte range.
TEST(CharsetLabel, Gb2312IsWhatAStrictDecoderReadsAsTyped) {
  const std::optional<std::string> decodable = test_support::RunCommand(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "for lead in range(0x81, 0xFF):\n"
       "  for trail in range(0x40, 0xFF):\n"
       "    code = bytes([lead, trail])\n"
       "    try: ok = '1' if code.decode('gb2312') == code.decode('gb18030') else '0'\n"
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

// The label as the rule reads it, one character at a time: the text is
// gb18030 as soon as one character is, else gb2312 when one is.
std::string LabelByCharacters(std::string_view text) {
  bool ascii = true;
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    length = platform::CharacterLength(text, i);
    const std::string_view label = CharsetLabel(text.substr(i, length));
    if (label == "gb18030") return "gb18030";
    if (label == "gb2312") ascii = false;
  }
  return ascii ? "us-ascii" : "gb2312";
}

// Chinese prose of GB2312's hanzi and punctuation, ASCII between them.
std::string Prose(std::size_t bytes) {
  const std::string sentence = Gbk(u8"这是一封测试邮件，“正文”很长。Line 2: ok; ");
  std::string prose;
  while (prose.size() < bytes) prose += sentence;
  return prose;
}

TEST(CharsetLabel, LongBodiesAsTheCharacterRuleReadsThem) {
  const std::string prose = Prose(4096);
  const std::string ascii(4096, 'a');
  const std::string pieces[] = {
      "",
      "x",
      Gbk(u8"啊"),                // GB2312
      "\xA1\xA4",                  // ·
      "\xA1\xAA",                  // —
      "\xAB\x68",                  // 玥, GBK only
      "\x94\x39\xBC\x38",          // 🎂, four-byte form
      "\xD7\xFA",                  // past GB2312's last row
      "\xA1\x41",                  // a lead and an ASCII byte
      "\xB0\xFF",                  // a lead and FF, which trails no character
  };
  for (const std::string& body : {prose, ascii}) {
    for (const std::string& piece : pieces) {
      // The piece at the start, in the middle (at each place of a block),
      // at the end, and a lone lead byte after it all.
      std::vector<std::string> texts{piece + body, body + piece, body + piece + "\xB0",
                                     body + piece + "\x81"};
      for (std::size_t at = 2000; at < 2040; ++at)
        texts.push_back(body.substr(0, at) + piece + body.substr(at));
      for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(piece) + " at " + std::to_string(text.find(piece)));
        EXPECT_EQ(CharsetLabel(text), LabelByCharacters(text));
      }
    }
  }
  EXPECT_STREQ(CharsetLabel(prose), "gb2312");
  EXPECT_STREQ(CharsetLabel(prose + "\xA1\xA4"), "gb18030");
}

// A random GB18030 body, mostly ASCII and GB2312 with now and then another
// character, read through windows that start and end anywhere.
TEST(CharsetLabel, RandomBodyAsTheCharacterRuleReadsIt) {
  std::mt19937 random(2026);
  const auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::string body;
  while (body.size() < (1u << 20)) {
    // Runs of ASCII and runs of other characters, of up to 300 each.
    const bool asciiRun = below(10) < 4;
    for (unsigned n = 1 + below(300); n != 0; --n) {
      const unsigned kind = below(100000);
      if (asciiRun) {
        body += static_cast<char>(below(128));
      } else if (kind < 99900) {
        // GB2312's hanzi rows, a few codes past the end of the last included.
        body += static_cast<char>(0xB0 + below(0xF8 - 0xB0));
        body += static_cast<char>(0xA1 + below(94));
      } else if (kind < 99960) {
        // The symbol rows, gaps included.
        body += static_cast<char>(0xA1 + below(9));
        body += static_cast<char>(0xA1 + below(94));
      } else if (kind < 99980) {
        body += static_cast<char>(0x81 + below(126));  // GBK's wider range
        body += static_cast<char>(0x40 + below(191));
      } else {
        // A four-byte form.
        body += static_cast<char>(0x81 + below(126));
        body += static_cast<char>(0x30 + below(10));
        body += static_cast<char>(0x81 + below(126));
        body += static_cast<char>(0x30 + below(10));
      }
    }
  }
  int labels[3] = {};
  for (int window = 0; window < 3000; ++window) {
    const std::size_t start = below(static_cast<unsigned>(body.size()));
    const std::size_t length = below(1 + below(40000));
    const std::string_view text = std::string_view(body).substr(start, length);
    const std::string expected = LabelByCharacters(text);
    ASSERT_EQ(CharsetLabel(text), expected) << "window at " << start << ", " << length << " bytes";
    ++labels[expected == "us-ascii" ? 0 : expected == "gb2312" ? 1 : 2];
  }
  // The windows reach every outcome.
  EXPECT_GT(labels[0], 10);
  EXPECT_GT(labels[1], 100);
  EXPECT_GT(labels[2], 100);
  EXPECT_EQ(CharsetLabel(body), LabelByCharacters(body));
}

// A word's size in bytes and its encoding.
struct Piece {
  std::size_t size;
  char encoding = 'B';
};

// The encoded words of text, labelled label, cut into the given pieces.
std::string Words(const std::string& text, const char* label, const std::vector<Piece>& pieces) {
  std::string words;
  std::size_t at = 0;
  for (const Piece& piece : pieces) {
    if (at != 0) words += "\r\n ";
    const std::string bytes = text.substr(at, piece.size);
    std::string encoded;
    if (piece.encoding == 'B') {
      encoded = Base64Encode(bytes, false);
    } else {
      for (const char c : bytes) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        encoded += {'=', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 0xF]};
      }
    }
    words += std::string("=?") + label + "?" + piece.encoding + "?" + encoded + "?=";
    at += piece.size;
  }
  return words;
}

struct WordCase {
  std::string text;
  const char* label;
  std::vector<Piece> pieces;
  std::size_t column = 0;
};

// Twelve four-byte characters: 🎂 is 94 39 BC 38 in GB18030.
std::string Cakes(std::size_t count) {
  std::string cakes;
  for (std::size_t i = 0; i < count; ++i) cakes += "\x94\x39\xBC\x38";
  return cakes;
}

const WordCase kWordCases[] = {
    // Single bytes of 0x80 start no character: words are as long as a line
    // allows, the last one holding the rest.
    {std::string(1, '\x80'), "gb18030", {{1}}},
    {std::string(45, '\x80'), "gb18030", {{45}}},
    {std::string(46, '\x80'), "gb18030", {{45}, {1}}},
    {std::string(91, '\x80'), "gb18030", {{45}, {45}, {1}}},
    // After "Subject: " the first word is shorter, its line within 76.
    {std::string(91, '\x80'), "gb18030", {{39}, {45}, {7}}, 9},
    // A cut falls where a character starts, at a multiple of 3 bytes.
    {kSubject23, "gb2312", {{42}, {4}}},
    {kSubject23, "gb2312", {{36}, {10}}, 9},
    {"a" + kSubject23.substr(0, 44) + "b", "gb2312", {{45}, {1}}},
    {"ab" + kSubject23.substr(0, 44), "gb2312", {{42}, {4}}},
    // A lead byte pairs with whatever follows it, even an ASCII byte.
    {std::string(44, '\x80') + "\xB0x" + std::string(21, '\x80'), "gb18030", {{42}, {25}}},
    {Cakes(11) + "a", "gb18030", {{45}}},
    {Cakes(12), "gb18030", {{36}, {12}}},
    {"a" + Cakes(12), "gb18030", {{45}, {4}}},
    {"\xB0\xA1" + Cakes(11), "gb18030", {{42}, {4}}},
    // No character starts at a multiple of 3 within a word's reach: that
    // piece goes as a Q word, which has no padding.
    {Cakes(2) + [] {
       std::string pairs;
       for (int i = 0; i < 7; ++i) pairs += "\xB0\xA1" + Cakes(1);
       return pairs;
     }(),
     "gb18030",
     {{20, 'Q'}, {30}}},
    // Runs of ASCII too long for a line go as words of their own charset.
    {std::string(701, 'x'), "us-ascii", {{45}, {45}, {45}, {45}, {45}, {45}, {45}, {45},
                                         {45}, {45}, {45}, {45}, {45}, {45}, {45}, {26}}},
};

TEST(EncodeHeaderText, WordSizes) {
  for (const WordCase& c : kWordCases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    std::size_t total = 0;
    for (const Piece& piece : c.pieces) total += piece.size;
    ASSERT_EQ(total, c.text.size());
    const std::string encoded = EncodeHeaderText(c.text, c.column);
    EXPECT_EQ(encoded, Words(c.text, c.label, c.pieces));
    // Each line, the header's column included, within 76 (RFC 2047, 2).
    std::size_t column = c.column;
    for (std::size_t at = 0; at < encoded.size(); column = 0) {
      const std::size_t end = std::min(encoded.find("\r\n", at), encoded.size());
      EXPECT_LE(column + end - at, 76u) << "line at " << at;
      at = end + 2;
    }
  }
}

TEST(EncodeHeaderText, WordsButTheLastNeedNoPadding) {
  // 11 characters, then the 12 after them on a folded line.
  EXPECT_EQ(EncodeHeaderText(kSubject23),
            "=?gb2312?B?tv7Krsj9uPa6utfWtcTW98zi0NDV/brDsbvH0L+q1NrSu7j219a3+7XE?=\r\n"
            " =?gb2312?B?1tC85A==?=");
}

TEST(EncodeHeaderText, TextThatMustNotStandAsTypedIsEncoded) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      // Readers would decode a typed encoded word (RFC 2047, 5).
      {"Literal =?utf-8?B?5L2g5aW9?= typed",
       "=?us-ascii?B?TGl0ZXJhbCA9P3V0Zi04P0I/NUwyZzVhVzk/PSB0eXBlZA==?="},
      {"a=?b", "=?us-ascii?B?YT0/Yg==?="},
      // Control characters never go into a header raw.
      {std::string("NUL\0here", 8), "=?us-ascii?B?TlVMAGhlcmU=?="},
      {"ESC\x1B[31m red", "=?us-ascii?B?RVNDG1szMW0gcmVk?="},
      {"DEL\x7F", "=?us-ascii?B?REVMfw==?="},
      // "=" and "?" apart, and a tab, stay as typed.
      {"1 + 1 = 2? yes\tno", "1 + 1 = 2? yes\tno"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(EncodeHeaderText(c.text), c.encoded);
  }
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
  const struct {
    MailAddress mailbox;
    std::string formatted;
  } cases[] = {
      {{"", "a1@x"}, "a1@x"},
      {{}, ""},
      // A phrase as typed (RFC 5322, 3.2.5): atoms, quoted strings, and the
      // obsolete "." after a word.
      {{"Ann Lee", "a1@x"}, "Ann Lee <a1@x>"},
      {{"\"Lee, Ann\"", "a1@x"}, "\"Lee, Ann\" <a1@x>"},
      {{"John Q. \"Jr\" Public", "a1@x"}, "John Q. \"Jr\" Public <a1@x>"},
      {{"\"say \\\"hi\\\"\"", "a1@x"}, "\"say \\\"hi\\\"\" <a1@x>"},
      // Any other ASCII name goes as one quoted string, its quotes and
      // backslashes escaped (3.2.4).
      {{"\"unbalanced", "a@b"}, "\"\\\"unbalanced\" <a@b>"},
      {{"Lee, Ann", "a1@x"}, "\"Lee, Ann\" <a1@x>"},
      {{"Ann (work)", "a1@x"}, "\"Ann (work)\" <a1@x>"},
      {{".Ann", "a1@x"}, "\".Ann\" <a1@x>"},
      {{"a\\b \"c\"", "a1@x"}, "\"a\\\\b \\\"c\\\"\" <a1@x>"},
      // Names that need encoded words; the quotes of a name typed as one
      // quoted string are syntax, and so are its backslashes.
      {{Gbk(u8"张三"), "a1@x"}, "=?gb2312?B?1cXI/Q==?= <a1@x>"},
      {{Gbk(u8"\"张三\""), "z@example.com"}, "=?gb2312?B?1cXI/Q==?= <z@example.com>"},
      {{Gbk(u8"\"张\\\"三\""), "a1@x"}, "=?gb2312?B?1cUiyP0=?= <a1@x>"},  // 张"三
      {{Gbk(u8"\"张三\" Lee"), "a1@x"}, "=?gb2312?B?ItXFyP0iIExlZQ==?= <a1@x>"},
      {{"\"=?utf-8?B?5L2g?=\"", "a1@x"}, "=?us-ascii?B?PT91dGYtOD9CPzVMMmc/PQ==?= <a1@x>"},
      {{"Ann\x1BLee", "a1@x"}, "=?us-ascii?B?QW5uG0xlZQ==?= <a1@x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.mailbox.displayName));
    EXPECT_EQ(FormatMailbox(c.mailbox), c.formatted);
  }
}

TEST(FormatMailbox, AddressFoldedWhereTheEncodedLineWouldPass76) {
  const std::string address(60, 'a');
  EXPECT_EQ(FormatMailbox({Gbk(u8"张三"), address + "@x"}, 6),
            "=?gb2312?B?1cXI/Q==?=\r\n <" + address + "@x>");
  EXPECT_EQ(FormatMailbox({Gbk(u8"张三"), address.substr(0, 40) + "@x"}, 6),
            "=?gb2312?B?1cXI/Q==?= <" + address.substr(0, 40) + "@x>");
}

TEST(FormatMailboxList, TheCommaCountsOnTheEncodedLine) {
  // "To: " and the mailbox make 76 characters, the comma after it 77.
  const std::string first = std::string(46, 'a') + "@x";
  EXPECT_EQ(FormatMailboxList({{Gbk(u8"张三"), first}, {"", "b@x"}}, 4),
            "=?gb2312?B?1cXI/Q==?=\r\n <" + first + ">, b@x");
  const std::string second = std::string(41, 'a') + "@x";
  EXPECT_EQ(FormatMailboxList({{"", "a@x"}, {Gbk(u8"张三"), second}, {"", "c@x"}}, 4),
            "a@x,\r\n =?gb2312?B?1cXI/Q==?= <" + second + ">, c@x");
  // Last in the list, the same mailbox fits.
  EXPECT_EQ(FormatMailboxList({{"", "a@x"}, {Gbk(u8"张三"), second}}, 4),
            "a@x, =?gb2312?B?1cXI/Q==?= <" + second + ">");
}

TEST(FormatMailboxList, FoldedBetweenMailboxes) {
  const RecipientList list{{"", "first@example.com"},
                           {"Second Person", "second@example.com"},
                           {Gbk(u8"张三"), "third@example.com"},
                           {"", "fourth@example.com"}};
  EXPECT_EQ(FormatMailboxList(list, 4),
            "first@example.com, Second Person <second@example.com>,\r\n"
            " =?gb2312?B?1cXI/Q==?= <third@example.com>, fourth@example.com");
}

TEST(FormatMailboxList, JoinedByCommaAndBlank) {
  EXPECT_EQ(FormatMailboxList({}), "");
  EXPECT_EQ(FormatMailboxList({{"", "a1"}}), "a1");
  EXPECT_EQ(FormatMailboxList({{"", "a1"}, {"Ann", "b2"}, {Gbk(u8"李四"), "c3"}}),
            "a1, Ann <b2>, =?gb2312?B?wO7LxA==?= <c3>");  // 李四
}

// Sixty named recipients: every line that holds an encoded word is within
// 76 characters with its address and comma (RFC 2047, 2), and mailboxes are
// apart by ", " or a fold (RFC 2047, 5).
TEST(FormatMailboxList, EncodedLinesWithin76WholeMailboxesCounted) {
  RecipientList list;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    list.push_back({Gbk(i % 2 == 0 ? u8"张三丰" : u8"欧阳明月·王"), "person" + n + "@example.com"});
  }
  const std::string formatted = "To: " + FormatMailboxList(list, 4);
  for (std::size_t at = 0; at < formatted.size();) {
    const std::size_t end = std::min(formatted.find("\r\n", at), formatted.size());
    const std::string_view line = std::string_view(formatted).substr(at, end - at);
    if (line.find("=?") != std::string_view::npos) {
      EXPECT_LE(line.size(), 76u) << line;
    }
    at = end + 2;
  }
  for (std::size_t comma = formatted.find(','); comma != std::string::npos;
       comma = formatted.find(',', comma + 1)) {
    EXPECT_TRUE(formatted.compare(comma, 2, ", ") == 0 || formatted.compare(comma, 4, ",\r\n ") == 0)
        << formatted.substr(comma, 10);
  }
}

}  // namespace
}  // namespace smtp
