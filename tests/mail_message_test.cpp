/*
 * Checks MailMessage's header block and the date and ID helpers it relies on. FixedDateMessage
 * pins the Date line, so whole blocks can be compared byte for byte. On non-Windows builds, a
 * block plus a base64 body is handed to Python's email package and to GMime, and every header,
 * name and body must come back as sent. Texts within GB2312 are labelled gb2312, wider ones
 * gb18030, and a CR or LF in a subject never opens a new header line. NewMessageId,
 * FormatDateValue and CurrentLocalMoment are checked on their own, the last under TZ values that
 * TimeZoneTest sets and restores.
 */
#include "mail_message.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "date_value.h"
#include "gbk_text.h"
#include "local_time.h"
#include "message_id.h"
#ifndef _WIN32
#include "gb18030_text.h"
#include "python_decode.h"
#endif

namespace smtp {
namespace {

using test_support::Gbk;

// The Date that every FixedDateMessage puts in its block.
constexpr char kDate[] = "Tue, 09 Dec 2025 21:16:00 +0800";

// A message whose Date line does not move.
class FixedDateMessage : public MailMessage {
 protected:
  // Overriding DateValue replaces only the Date line's value; every other line comes from
  // MailMessage as usual.
  TextValue DateValue() const override { return kDate; }
};

// One message's fields and the exact header block expected for it, up to and including the blank
// line that ends it.
struct BlockCase {
  const char* name;
  MailAddress from;
  RecipientList to;
  RecipientList cc;
  RecipientList bcc;
  TextValue subject;
  TextValue body;
  MailAddress replyTo;
  const char* expected;
};

// Between them, the cases cover: a subject with % and quotes passed through literally; Bcc never
// written; Cc and Reply-To lines only when set; an empty From and Subject still written as empty
// lines; a name with a comma quoted; ASCII names left unencoded. No case sets messageId, and no
// block has a Message-ID line.
const BlockCase kBlockCases[] = {
    {"ReplyToWithoutCc",
     {"", "me@x"},
     {{"", "a1@x"}, {"Ann", "b2@x"}},
     {},
     {{"", "hidden@x"}},
     "100%s %d \"done\"",
     "hello",
     {"", "me@x"},
     "From: me@x\r\n"
     "To: a1@x, Ann <b2@x>\r\n"
     "Subject: 100%s %d \"done\"\r\n"
     "Date: Tue, 09 Dec 2025 21:16:00 +0800\r\n"
     "Reply-To: me@x\r\n"
     "MIME-Version: 1.0\r\n"
     "Content-type: text/plain; charset=\"us-ascii\"\r\n"
     "Content-Transfer-Encoding: base64\r\n"
     "\r\n"},
    {"CcWithoutReplyToAndEmptyFrom",
     {},
     {{"", "a1@x"}},
     {{"", "c1@x"}, {"", "c2@x"}},
     {},
     "",
     Gbk(u8"中文"),  // GBK bytes, so the body is labelled gb2312
     {},
     "From: \r\n"
     "To: a1@x\r\n"
     "Cc: c1@x, c2@x\r\n"
     "Subject: \r\n"
     "Date: Tue, 09 Dec 2025 21:16:00 +0800\r\n"
     "MIME-Version: 1.0\r\n"
     "Content-type: text/plain; charset=\"gb2312\"\r\n"
     "Content-Transfer-Encoding: base64\r\n"
     "\r\n"},
    {"ChineseNamesAndSubject",
     {Gbk(u8"张三"), "me@x"},
     {{Gbk(u8"李四"), "a1@x"}},
     {{"Lee, Ann", "c1@x"}},
     {},
     Gbk(u8"中文主题"),
     "",
     {Gbk(u8"张三"), "me@x"},
     "From: =?gb2312?B?1cXI/Q==?= <me@x>\r\n"    // 张三
     "To: =?gb2312?B?wO7LxA==?= <a1@x>\r\n"      // 李四
     "Cc: \"Lee, Ann\" <c1@x>\r\n"
     "Subject: =?gb2312?B?1tDOxNb3zOI=?=\r\n"    // 中文主题
     "Date: Tue, 09 Dec 2025 21:16:00 +0800\r\n"
     "Reply-To: =?gb2312?B?1cXI/Q==?= <me@x>\r\n"  // 张三
     "MIME-Version: 1.0\r\n"
     "Content-type: text/plain; charset=\"us-ascii\"\r\n"
     "Content-Transfer-Encoding: base64\r\n"
     "\r\n"},
};

// Copies every field the case sets into a FixedDateMessage.
FixedDateMessage MessageOf(const BlockCase& c) {
  FixedDateMessage message;
  message.from = c.from;
  message.to = c.to;
  message.cc = c.cc;
  message.bcc = c.bcc;
  message.subject = c.subject;
  message.body = c.body;
  message.replyTo = c.replyTo;
  return message;
}

TEST(BuildHeaderBlock, WholeBlocks) {
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf(c).BuildHeaderBlock(), c.expected);
  }
}

// A plain MailMessage takes the present moment, so only the line's shape is checked.
TEST(BuildHeaderBlock, PresentMomentInTheDateLine) {
  const TextValue block = MailMessage().BuildHeaderBlock();
  const std::regex dateLine(
      "\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}\r\n");
  EXPECT_TRUE(std::regex_search(block, dateLine)) << block;
}

#ifndef _WIN32
// The standard parser is the Python beside the Linux build; Wine cannot wait
// for a Linux process.
std::vector<TextValue> HeaderNames(const test_support::DecodedMail& mail) {
  // Header names in the order the decoder reports them.
  std::vector<TextValue> names;
  for (const auto& [name, value] : mail.headers) names.push_back(name);
  return names;
}

TEST(BuildHeaderBlock, ChineseTextDecodesBackInAStandardParser) {
  FixedDateMessage message;
  message.from = {Gbk(u8"张三"), "me@x"};
  message.to = {{Gbk(u8"李四"), "a1@x"}, {"", "b2@x"}};
  // 35 characters, sent as two encoded words on folded lines.
  message.subject = Gbk(u8"关于下周一上午十点在三楼会议室召开项目进度讨论会的通知请各位准时参加。");
  message.body = Gbk(u8"你好，\r\n这是一封测试邮件。\r\n");
  // The decoder gets the block followed by the base64 body, as one whole message.
  const std::optional<test_support::DecodedMail> mail =
      test_support::DecodeMailWithPython(message.BuildHeaderBlock() +
                                         Base64Encode(message.body, true));
  ASSERT_TRUE(mail.has_value());
  // There is no Reply-To, since none was set; decoded values are compared as GBK bytes, and the
  // GB2312-only body is labelled gb2312.
  const std::vector<std::pair<TextValue, TextValue>> expected{
      {"From", Gbk(u8"张三 <me@x>")},
      {"To", Gbk(u8"李四 <a1@x>, b2@x")},
      {"Subject", message.subject},
      {"Date", kDate},
      {"MIME-Version", "1.0"},
      {"Content-type", "text/plain; charset=\"gb2312\""},
      {"Content-Transfer-Encoding", "base64"},
  };
  EXPECT_EQ(mail->headers, expected);
  EXPECT_EQ(mail->body, message.body);
}

// A text and the charset that its body label must carry.
struct DecodeCase {
  const char* name;
  std::u8string_view text;
  const char* charset;
};

// Only the first text fits GB2312; each of the others has at least one character outside it and
// must be labelled gb18030.
const DecodeCase kDecodeCases[] = {
    {"Gb2312Only", u8"关于下周一项目进度讨论会的通知", "gb2312"},
    {"GbkOnlyNames", u8"王玥 张喆 朱镕基 李堃 我們", "gb18030"},
    {"Euro", u8"价格 €100", "gb18030"},
    {"Emoji", u8"生日快乐🎂", "gb18030"},
    {"Korean", u8"한국어 메일", "gb18030"},
    {"CjkExtensionB", u8"𠮷野家", "gb18030"},
    {"AccentedGreek", u8"Ελληνικά", "gb18030"},
    {"MixedWithAscii", u8"Re: 生日快乐🎂 한국어 𠮷野家 Ελληνικά ✓ ok", "gb18030"},
    {"LongFourByteSubject", u8"🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈🎂🎉🎁🎈",
     "gb18030"},
};

// Python's email package, with its strict standard codecs, reads back every
// character of the subject, a display name and the body.
TEST(BuildHeaderBlock, EveryCharacterDecodesBackInAStandardParser) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    // An empty conversion would let every comparison below pass trivially, so it is ruled out
    // first.
    const TextValue text = test_support::Gb18030(c.text);
    ASSERT_FALSE(text.empty());
    FixedDateMessage message;
    message.from = {text, "me@x"};
    message.to = {{text, "a1@x"}};
    message.subject = text;
    message.body = text;
    const TextValue block = message.BuildHeaderBlock();
    const std::optional<test_support::DecodedMail> mail =
        test_support::DecodeMailWithPython(block + Base64Encode(message.body, true));
    ASSERT_TRUE(mail.has_value()) << block;
    // The same text must come back in From, To and Subject, with the body label chosen per case.
    const std::vector<std::pair<TextValue, TextValue>> expected{
        {"From", text + " <me@x>"},
        {"To", text + " <a1@x>"},
        {"Subject", text},
        {"Date", kDate},
        {"MIME-Version", "1.0"},
        {"Content-type", std::string("text/plain; charset=\"") + c.charset + "\""},
        {"Content-Transfer-Encoding", "base64"},
    };
    EXPECT_EQ(mail->headers, expected);
    EXPECT_EQ(mail->body, text);
  }
}

// A mail typed in the window, as every reader in the tests should show it.
struct ReaderCase {
  const char* name;
  std::u8string subject;  // the body holds the same text
  std::vector<std::pair<std::u8string, std::string>> to;  // display name as typed, address
  std::u8string shownTo;  // the To line as shown: "name <address>, ..."
};

// Concatenates times copies; zero or fewer gives an empty string.
std::u8string Repeat(std::u8string_view text, int times) {
  std::u8string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

ReaderCase SixtyNamedRecipients() {
  ReaderCase c{"SixtyNamedRecipients", u8"六十位收件人", {}, {}};
  const std::u8string names[] = {u8"张三", u8"欧阳明月·王", u8"Ann Lee", u8"李四光明正大的名字很长很长",
                                 u8"김민준"};
  for (int i = 0; i < 60; ++i) {
    const std::u8string& name = names[i % 5];
    const std::string address = "person" + std::to_string(i) + "@example.com";
    c.to.emplace_back(name, address);
    if (i != 0) c.shownTo += u8", ";
    c.shownTo += name + u8" <" + std::u8string(address.begin(), address.end()) + u8">";
  }
  return c;
}

// Includes a 300-character Chinese subject, an 800-byte run with no space to fold at, a typed text
// that looks like an encoded word and must come back literally, and a quoted name that is shown
// without its quotes.
const ReaderCase kReaderCases[] = {
    {"LongChineseSubject", Repeat(u8"关于下周项目进度讨论会的通知，", 20), {{u8"张三", "z@example.com"}},
     u8"张三 <z@example.com>"},
    {"KoreanSubject", u8"안녕하세요 테스트 메일입니다", {{u8"김민준", "k@example.com"}},
     u8"김민준 <k@example.com>"},
    {"AsciiRunSubject", Repeat(u8"x", 800), {{u8"Ann", "a@example.com"}}, u8"Ann <a@example.com>"},
    // No character starts at a multiple of 3 bytes: Q words between B words.
    {"FourAndTwoByteCharacters", u8"🎂🎂" + Repeat(u8"啊🎂", 20), {{u8"🎂🎂啊🎂啊🎂啊🎂啊🎂啊🎂啊🎂啊🎂", "c@example.com"}},
     u8"🎂🎂啊🎂啊🎂啊🎂啊🎂啊🎂啊🎂啊🎂 <c@example.com>"},
    {"LookAlikeSubject", u8"Literal =?utf-8?B?5L2g5aW9?= typed",
     {{u8"Literal =?utf-8?B?5L2g5aW9?= typed", "l@example.com"}},
     u8"Literal =?utf-8?B?5L2g5aW9?= typed <l@example.com>"},
    {"MiddleDotAndDash", u8"迈克尔·乔丹——测试", {{u8"迈克尔·乔丹", "m@example.com"}},
     u8"迈克尔·乔丹 <m@example.com>"},
    {"QuotedChineseName", u8"你好", {{u8"\"张三\"", "z@example.com"}}, u8"张三 <z@example.com>"},
    SixtyNamedRecipients(),
};

using Reader = std::optional<test_support::DecodedMail> (*)(std::string_view);

// Subject, To and body of every case read back exactly, by each reader.
void ExpectEveryCaseReadBack(Reader read) {
  // Builds each case with an empty sender name and the subject as the body, reads block plus
  // base64 body through the given reader, and compares Subject, To and body.
  for (const ReaderCase& c : kReaderCases) {
    SCOPED_TRACE(c.name);
    FixedDateMessage message;
    message.from = {"", "me@example.com"};
    for (const auto& [name, address] : c.to) message.to.push_back({test_support::Gb18030(name), address});
    message.subject = test_support::Gb18030(c.subject);
    message.body = message.subject;
    const TextValue block = message.BuildHeaderBlock();
    const std::optional<test_support::DecodedMail> mail =
        read(block + Base64Encode(message.body, true));
    ASSERT_TRUE(mail.has_value()) << block;
    // A missing field reads as empty through operator[], and a repeated name keeps its first
    // value.
    std::map<TextValue, TextValue> fields(mail->headers.begin(), mail->headers.end());
    EXPECT_EQ(fields["Subject"], message.subject) << block;
    EXPECT_EQ(fields["To"], test_support::Gb18030(c.shownTo)) << block;
    EXPECT_EQ(mail->body, message.body);
  }
}

TEST(BuildHeaderBlock, PythonStrictReadsBackWhatWasTyped) {
  ExpectEveryCaseReadBack(test_support::DecodeMailWithPython);
}

// GMime (Debian's 3.2) drops the rest of a field after a padded encoded word
// followed by another of the same charset.
TEST(BuildHeaderBlock, GMimeReadsBackWhatWasTyped) {
  ExpectEveryCaseReadBack(test_support::DecodeMailWithGMime);
}

TEST(BuildHeaderBlock, Gb2312TextsKeepTheirBytes) {
  // As a GB2312 text has always gone out: GBK's bytes, labelled gb2312.
  FixedDateMessage message;
  message.subject = Gbk(u8"关于下周一项目进度讨论会的通知");
  // GB18030 and GBK give the same bytes for this text, so taking it through GB18030 changes
  // nothing.
  EXPECT_EQ(test_support::Gb18030(u8"关于下周一项目进度讨论会的通知"), message.subject);
  EXPECT_NE(message.BuildHeaderBlock().find(
                "\r\nSubject: =?gb2312?B?udjT2s/C1tzSu8/uxL+9+LbIzNbC27vhtcTNqNaq?=\r\n"),
            std::string::npos);
}

TEST(BuildHeaderBlock, LineBreaksInTheSubjectAddNoHeaderLine) {
  // Each CR and each LF becomes one space, so "\r\n" leaves two spaces, and the injected Bcc, dot
  // and RSET stay inside the Subject value.
  const std::pair<TextValue, TextValue> cases[] = {
      {"Hi\r\nBcc: x@y\r\n.\r\nRSET", "Hi  Bcc: x@y  .  RSET"},
      {Gbk(u8"\n你好\rBcc: x@y\r\n"), Gbk(u8" 你好 Bcc: x@y  ")},
  };
  for (const auto& [subject, oneLine] : cases) {
    SCOPED_TRACE(subject);
    FixedDateMessage message;
    message.to = {{"", "a1@x"}};
    message.subject = subject;
    const std::optional<test_support::DecodedMail> mail =
        test_support::DecodeMailWithPython(message.BuildHeaderBlock());
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(HeaderNames(*mail),
              (std::vector<TextValue>{"From", "To", "Subject", "Date", "MIME-Version",
                                      "Content-type", "Content-Transfer-Encoding"}));
    // Exactly seven headers, with Subject third.
    ASSERT_EQ(mail->headers.size(), 7u);
    EXPECT_EQ(mail->headers[2].second, oneLine);
  }
}

#endif  // _WIN32

// An offset in minutes east of UTC and the Date text it gives.
struct ZoneCase {
  int offsetMinutes;
  const char* expected;
};

TEST(NewMessageId, RandomLeftPartAndTheSendersDomain) {
  const struct {
    const char* sender;
    const char* domain;
  } cases[] = {
      {"me@mail.example.com", "mail.example.com"},
      {"a@b@example.com", "example.com"},
      // No domain that is a dot-atom: the ID stays well formed all the same.
      {"", "localhost"},
      {"me", "localhost"},
      {"me@", "localhost"},
      {"me@example..com", "localhost"},
      {"me@[127.0.0.1]", "localhost"},
      {"me@\xC0\xFD\xD7\xD3.com", "localhost"},  // 例子.com
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    // Two calls for the same sender must give different left parts.
    const TextValue first = NewMessageId(c.sender);
    const TextValue second = NewMessageId(c.sender);
    // The ID is 32 lowercase hex digits, then the domain after the last "@"; it is localhost when
    // that part is empty or missing, has an empty label, is a bracketed literal or holds non-ASCII
    // bytes.
    const std::regex form(std::string("<[0-9a-f]{32}@") + c.domain + ">");
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first, second);
  }
}

TEST(FormatDateValue, NamesAndZone) {
  const ZoneCase cases[] = {
      {480, "Tue, 09 Dec 2025 21:16:00 +0800"},
      {330, "Tue, 09 Dec 2025 21:16:00 +0530"},
      {-210, "Tue, 09 Dec 2025 21:16:00 -0330"},
      {0, "Tue, 09 Dec 2025 21:16:00 +0000"},
      {-240, "Tue, 09 Dec 2025 21:16:00 -0400"},  // five hours behind, daylight saving in force
      {-45, "Tue, 09 Dec 2025 21:16:00 -0045"},
  };
  for (const ZoneCase& c : cases) {
    // The offset prints as a sign and four digits, so 330 gives +0530 and -45 gives -0045.
    platform::LocalMoment moment{2025, 12, 9, 2, 21, 16, 0, c.offsetMinutes};
    EXPECT_EQ(FormatDateValue(moment), c.expected);
  }
  // A year below 1000 is zero-padded to four digits.
  EXPECT_EQ(FormatDateValue({987, 1, 2, 0, 3, 4, 5, 0}), "Sun, 02 Jan 0987 03:04:05 +0000");
  EXPECT_EQ(FormatDateValue({2024, 7, 31, 6, 23, 59, 59, 60}), "Sat, 31 Jul 2024 23:59:59 +0100");
}

#ifndef _WIN32
// TZ rules are POSIX; the Windows build checks its zone bias in tests/win32.
// Sets TZ for one test and puts the old value back.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembers TZ only if it was set, so TearDown can tell an unset TZ from an empty one.
    if (const char* old = getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ after each change.
    tzset();
  }
  void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(TimeZoneTest, CurrentLocalMomentCarriesTheOffsetInForce) {
  // POSIX TZ counts hours west, so IST-5:30 is 330 minutes ahead and NST3:30 is 210 minutes
  // behind.
  const std::pair<const char*, int> zones[] = {
      {"UTC0", 0},
      {"IST-5:30", 330},
      {"NST3:30", -210},
      // Daylight time all year: three hours behind, one hour of saving on top.
      {"AAA3BBB,J1/0,J365/25", -120},
  };
  for (const auto& [zone, offset] : zones) {
    SCOPED_TRACE(zone);
    Use(zone);
    // The moment read must lie between these two clock readings.
    const std::time_t before = std::time(nullptr);
    const platform::LocalMoment moment = platform::CurrentLocalMoment();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(moment.utcOffsetMinutes, offset);
    // The broken-down fields, taken back to UTC, give the moment read.
    std::tm fields{};
    fields.tm_year = moment.year - 1900;
    fields.tm_mon = moment.month - 1;
    fields.tm_mday = moment.day;
    fields.tm_hour = moment.hour;
    fields.tm_min = moment.minute;
    fields.tm_sec = moment.second;
    // timegm reads the fields as UTC and fills in tm_wday; subtracting the offset gives the
    // instant, so a 10:00 reading at +330 is 04:30 UTC.
    const std::time_t utc = timegm(&fields) - moment.utcOffsetMinutes * 60;
    EXPECT_GE(utc, before);
    EXPECT_LE(utc, after);
    EXPECT_EQ(fields.tm_wday, moment.weekday);
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace smtp
