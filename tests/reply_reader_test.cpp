/*
 * Drives SmtpSession::ReadReply against a ScriptedServer that sends bytes, pauses, closes or
 * resets as scripted. Each test then checks what the read leaves behind: its result,
 * lastReplyCode, lastErrorText and the per-line replyKeywords and replyParams. Each parameterized
 * case connects a fresh session with a short time-out and seeds stale values the read must
 * overwrite. It also checks the channel's waitCount so waiting stays bounded. Separate tests cover
 * the reply size cap, how long the read pauses between looks, and the helpers PlainShortText,
 * FindReplyKeyword and HasWord.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gbk_text.h"
#include "plain_text.h"
#include "scripted_server.h"
#include "smtp_session.h"

using smtp::SmtpSession;
using test_support::Gbk;
using test_support::Script;
using test_support::ScriptedServer;

namespace {

using Lines = std::vector<std::string>;

// One scripted reply and all that ReadReply must leave. expectedCode is its argument and result
// its return value. code is the lastReplyCode and text the lastErrorText, while keywords and
// params are parallel lists with one entry per reply line.
struct ReplyCase {
  const char* name;
  Script script;
  int expectedCode;
  bool result;
  int code;
  std::string text;
  Lines keywords;
  Lines params;
};

// GoogleTest finds this overload, so a failing case is reported by its name rather than as a byte
// dump of the struct.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// Connects a session with a short time-out to the server.
void Connect(SmtpSession& session, const ScriptedServer& server, std::uint32_t timeoutMs) {
  session.timeoutMs = timeoutMs;
  session.bounds = {timeoutMs, timeoutMs};
  // A failed ASSERT here returns only from Connect, not from the calling test.
  ASSERT_TRUE(session.channel.OpenSocket());
  ASSERT_TRUE(session.channel.ConnectSocket("127.0.0.1", server.Port()));
}

// Lines "250-K<i> value <i>" and a last "250 LAST", over 1023 bytes in all.
ReplyCase LongReply() {
  ReplyCase c{"long_reply_every_line_split", {}, 250, true, 250, "LAST", {}, {}};
  std::string reply;
  for (int i = 0; i < 80; ++i) {
    reply += "250-K" + std::to_string(i) + " value " + std::to_string(i) + "\r\n";
    c.keywords.push_back("K" + std::to_string(i));
    c.params.push_back("value " + std::to_string(i));
  }
  reply += "250 LAST\r\n";
  c.keywords.push_back("LAST");
  // The last line carries no parameter, so its params entry is empty.
  c.params.push_back("");
  // Lines K0 to K9 take 16 bytes and K10 to K79 take 18, so the reply is 160 + 1260 + 10 = 1430
  // bytes. The cut at 700 falls exactly after line K39, and the second piece arrives 20 ms later.
  c.script.Send(reply.substr(0, 700)).Pause(20).Send(reply.substr(700));
  return c;
}

std::vector<ReplyCase> ReplyCases() {
  // The explicit count keeps the embedded NUL, which construction from a plain char pointer would
  // stop at.
  const std::string nulInside("250 o\0k\r\n", 9);
  // Two literals are needed, because "\0250" would parse as the octal escape \025 followed by '0'.
  const std::string nulFirst("\0" "250 ok\r\n", 9);
  // Where a reply never completes, the code stays -1 and text holds the bytes received with lines
  // joined by a space: "250-a\n250 b\n" gives "250-a 250 b". A read that ends before any usable
  // byte gets a fixed message instead.
  return {
      {"pieces_complete_only_at_last_cr",
       Script().Send("250-a\r\n").Pause(30).Send("250 b").Pause(30).Send("\r\n"), 250, true, 250,
       "b", {"a", "b"}, {"", ""}},
      {"line_without_cr_waits_for_it", Script().Send("220 Ser").Pause(50).Send("ver ready\r\n"),
       220, true, 220, "Server ready", {"Server"}, {"ready"}},
      {"lf_only_lines_never_complete", Script().Send("250-a\n250 b\n"), 250, false, -1,
       "250-a 250 b", {}, {}},
      {"last_line_not_final", Script().Send("250-a\r\n250-b\r\n"), 250, false, -1,
       "250-a 250-b", {}, {}},
      {"expected_code", Script().Send("250 OK\r\n"), 250, true, 250, "OK", {"OK"}, {""}},
      {"zero_is_a_code_like_any", Script().Send("250 OK\r\n"), 0, false, 250, "OK", {"OK"}, {""}},
      {"no_digits_read_as_zero", Script().Send("xyz hello\r\n"), 0, true, 0, "hello", {"hello"}, {""}},
      {"no_match_by_class", Script().Send("251 later\r\n"), 250, false, 251, "later", {"later"}, {""}},
      {"code_alone_keeps_its_digits", Script().Send("554 \r\n"), 250, false, 554, "554", {}, {}},
      // A last line may end right after its code.
      {"bare_code_completes", Script().Send("250-mail.test\r\n250\r\n"), 250, true, 250, "mail.test",
       {"mail.test"}, {""}},
      {"three_letters_do_not", Script().Send("abc\r\n"), 250, false, -1, "abc", {}, {}},
      {"inner_blanks_kept", Script().Send("250-AUTH   LOGIN  PLAIN  \r\n250 OK\r\n"), 250, true, 250,
       "OK", {"AUTH", "OK"}, {"LOGIN  PLAIN", ""}},
      {"four_line_example",
       Script().Send("250-relay ready\r\n250-AUTH LOGIN PLAIN\r\n250-AUTH=LOGIN\r\n250 8BITMIME\r\n"),
       250, true, 250, "8BITMIME", {"relay", "AUTH", "AUTH=LOGIN", "8BITMIME"},
       {"ready", "LOGIN PLAIN", "", ""}},
      // Words in UTF-8 are shown in the program's own text; GBK's stay as sent.
      {"utf8_words_converted", Script().Send("550 5.1.1 用户不存在\r\n"), 250, false, 550,
       Gbk(u8"5.1.1 用户不存在"), {"5.1.1"}, {"用户不存在"}},
      {"gbk_words_kept", Script().Send("550 " + Gbk(u8"用户不存在") + "\r\n"), 250, false, 550,
       Gbk(u8"用户不存在"), {Gbk(u8"用户不存在")}, {""}},
      {"utf8_bytes_converted", Script().Send("550-a\r\n用户").Close(), 250, false, -1,
       "550-a " + Gbk(u8"用户"), {}, {}},
      LongReply(),
      {"silence", Script(), 220, false, -1, Gbk(u8"接收数据超时!"), {}, {}},
      {"silence_after_part", Script().Send("220-wait"), 220, false, -1, "220-wait", {}, {}},
      {"closed_after_part", Script().Send("250-partial\r\n").Close(), 250, false, -1,
       "250-partial", {}, {}},
      {"closed_before_any_byte", Script().Close(), 220, false, -1, Gbk(u8"接收数据超时!"), {}, {}},
      {"reset_before_any_byte", Script().Pause(50).Reset(), 220, false, -1, Gbk(u8"网络出错!"), {}, {}},
      {"text_ends_at_nul", Script().Send(nulInside).Close(), 250, false, -1, "250 o", {}, {}},
      {"nothing_before_nul", Script().Send(nulFirst).Close(), 250, false, -1,
       Gbk(u8"等待SMTP邮件服务器响应失败!"), {}, {}},
  };
}

class ReadReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReadReplyTest, LeavesCodeLinesAndText) {
  const ReplyCase& c = GetParam();
  ScriptedServer server(c.script);
  SmtpSession session;
  // Short enough to keep the silent cases quick, yet longer than any pause the scripts contain.
  constexpr std::uint32_t kTimeoutMs = 150;
  Connect(session, server, kTimeoutMs);
  // Leftovers of an earlier read, all of which the read must replace.
  session.lastReplyCode = 999;
  session.replyKeywords = {"stale"};
  session.replyParams = {"stale"};
  session.lastErrorText = "stale";

  // Zeroed after Connect, so only the waits made by ReadReply are counted.
  session.channel.waitCount = {};
  EXPECT_EQ(session.ReadReply(c.expectedCode), c.result);
  EXPECT_EQ(session.lastReplyCode, c.code);
  EXPECT_EQ(session.lastErrorText, c.text);
  EXPECT_EQ(session.replyKeywords, c.keywords);
  EXPECT_EQ(session.replyParams, c.params);
  // Waiting is bounded by the pause and the time left, and never busy: a
  // closed connection, too, ends the read at once.
  const auto& waits = session.channel.waitCount;
  // One millisecond over the time-out is tolerated. Fewer than 20 looks within a 150 ms read rules
  // out polling in a tight loop.
  EXPECT_LE(waits.longestMs, kTimeoutMs + 1);
  EXPECT_LT(waits.looks, 20);
  // The whole script must have been played, so the read cannot have returned before the bytes it
  // was meant to see.
  EXPECT_TRUE(server.ScriptFinished());
}

// Each case name becomes the test's suffix, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ReadReplyTest, testing::ValuesIn(ReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply of exactly total bytes: lines of 100 bytes, then a last line.
std::string ReplyOfSize(std::size_t total) {
  std::string reply;
  while (total - reply.size() >= 200) reply += "250-" + std::string(94, 'x') + "\r\n";
  reply += "250 " + std::string(total - reply.size() - 6, 'y') + "\r\n";
  return reply;
}

TEST(ReadReplyLimit, OneMebibyteIsReadAndOneByteMoreFails) {
  // A reply is complete at its last CR: the LF after it is not waited for.
  struct {
    std::size_t size;
    bool result;
    int code;
  } const cases[] = {{smtp::kMaxReplyBytes + 1, true, 250}, {smtp::kMaxReplyBytes + 2, false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string reply = ReplyOfSize(c.size);
    // Checks the arithmetic of ReplyOfSize before the server sends anything.
    ASSERT_EQ(reply.size(), c.size);
    ScriptedServer server(Script().Send(reply));
    SmtpSession session;
    Connect(session, server, 300);
    EXPECT_EQ(session.ReadReply(250), c.result);
    EXPECT_EQ(session.lastReplyCode, c.code);
    if (!c.result) {
      EXPECT_EQ(session.lastErrorText, Gbk(u8"网络出错!"));
    }
  }
}

TEST(ReadReplyWaiting, ReplyAlreadyWaitingNeedsNoPause) {
  ScriptedServer server(Script().Send("250 ok\r\n"));
  SmtpSession session;
  Connect(session, server, 200);
  bool readable = false;
  // Waiting here until bytes are readable means the reply is already there when ReadReply starts.
  ASSERT_TRUE(session.channel.WaitReadable(2000, readable));
  ASSERT_TRUE(readable);
  session.channel.waitCount = {};
  EXPECT_TRUE(session.ReadReply(250));
  // No wait and a single look show that the read checks for data before pausing.
  EXPECT_EQ(session.channel.waitCount.waits, 0);
  EXPECT_EQ(session.channel.waitCount.looks, 1);
}

TEST(ReadReplyWaiting, PauseEndsWhenTheReplyArrives) {
  // Well within the time-out, but after the read has begun to wait: a blind
  // pause of 250 ms would outlast the 200 ms allowed.
  ScriptedServer server(Script().Pause(40).Send("250 ok\r\n"));
  SmtpSession session;
  Connect(session, server, 200);
  session.channel.waitCount = {};
  EXPECT_TRUE(session.ReadReply(250)) << session.lastErrorText;
  // At least one wait shows the reply arrived while the read was already waiting.
  EXPECT_GE(session.channel.waitCount.waits, 1);
}

TEST(ReadReplyWaiting, LongTimeOutPausesAtMostAQuarterSecond) {
  ScriptedServer server(Script().Pause(300).Send("250 ok\r\n"));
  SmtpSession session;
  Connect(session, server, 5000);
  session.channel.waitCount = {};
  EXPECT_TRUE(session.ReadReply(250));
  // Even with 5000 ms left, one wait asks for no more than 250 ms. The 300 ms pause outlasts it,
  // so that capped length is the longest recorded.
  EXPECT_EQ(session.channel.waitCount.longestMs, 250u);
}

TEST(ReadReplyWaiting, NoSocketIsANetworkError) {
  SmtpSession session;
  // Neither OpenSocket nor ConnectSocket was called, so the channel has no socket to read.
  EXPECT_FALSE(session.ReadReply(220));
  EXPECT_EQ(session.lastReplyCode, -1);
  EXPECT_EQ(session.lastErrorText, Gbk(u8"网络出错!"));
}

TEST(PlainShortText, OneLineOfCharactersThatDrawAsTheyRead) {
  std::string wide512;  // 512 characters of two bytes
  // Each Gbk character here is two bytes, giving 1024 bytes in all.
  for (int i = 0; i < 512; ++i) wide512 += Gbk(u8"用");
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"  a\x01\tb\x7F  c\r\n", "a b c"},
      // C1 and the bidirectional controls arrive as four-byte forms.
      {Gbk(u8"a\u0085b\u061Cc\u2066d\u2069e\u200Ef\u2029g"), "a b c d e f g"},
      // A lead byte whose second byte cannot follow it begins no character.
      {"\x81\nabc\xFF", "abc"},
      {"5\x80", "5\x80"},  // code page 936's euro sign
      {wide512, wide512},
      {wide512 + "x", wide512 + Gbk(u8"…")},
      {"x" + wide512, "x" + wide512.substr(0, 511 * 2) + Gbk(u8"…")},
  };
  // Control bytes become single spaces and the ends are trimmed. The limit counts characters, not
  // bytes: 513 characters keep the first 512 and gain an ellipsis, so "x" plus 512 keeps "x" and
  // 511 of them.
  for (const auto& c : cases) EXPECT_EQ(smtp::PlainShortText(c.text), c.plain) << c.text;
}

TEST(FindReplyKeyword, FirstLineWithTheKeywordIgnoringCase) {
  SmtpSession session;
  // "AUTH" precedes "auth", so either spelling of the keyword finds LOGIN PLAIN, never CRAM-MD5.
  session.replyKeywords = {"relay", "AUTH", "auth", "AUTH=LOGIN", "SIZE"};
  session.replyParams = {"ready", "LOGIN PLAIN", "CRAM-MD5", "", ""};
  struct {
    const char* keyword;
    std::optional<std::string> params;
  } const cases[] = {
      {"auth", "LOGIN PLAIN"}, {"AUTH", "LOGIN PLAIN"}, {"auth=login", ""}, {"size", ""},
      {"AUTH=PLAIN", std::nullopt}, {"AUT", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only whole keywords match: "AUT" and the empty string give nullopt. "SIZE" gives an empty
    // string for a keyword without parameters.
    EXPECT_EQ(session.FindReplyKeyword(c.keyword), c.params) << c.keyword;
  }
}

TEST(HasWord, WholeWordsIgnoringAsciiCase) {
  struct {
    const char* list;
    const char* word;
    bool found;
  } const cases[] = {
      {"LOGIN PLAIN", "plain", true}, {"LOGIN PLAIN", "LOGIN", true},
      {"XLOGIN", "LOGIN", false},     {"LOGINX PLAIN", "LOGIN", false},
      {"", "LOGIN", false},           {"  \t LOGIN\r\n", "login", true},
      {"CRAM-MD5\x01PLAIN", "PLAIN", true}, {"LOGIN", "LOG", false},
  };
  // Words split at blanks and control bytes, as "CRAM-MD5\x01PLAIN" shows. Each word must match
  // whole, so neither XLOGIN nor LOGINX counts as LOGIN.
  for (const auto& c : cases) {
    EXPECT_EQ(smtp::HasWord(c.list, c.word), c.found) << '"' << c.list << "\" / " << c.word;
  }
}

}  // namespace
