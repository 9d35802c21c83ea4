// SendMail and the mail transaction against the scripted server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "fake_window.h"
#include "gbk_text.h"
#include "memory_stream.h"
#include "plain_text.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "smtp_session.h"
#include "utf8_decoder.h"
#include "wait_pump.h"

namespace {

using smtp::SmtpSession;
using test_support::Accept;
using test_support::Gbk;
using test_support::kBye;
using test_support::Opened;
using test_support::Script;
using test_support::ScriptedServer;

constexpr std::uint32_t kTimeoutMs = 500;

// An opened session whose commands get these replies, the last one a refusal
// that the RSET after it answers.
Script Refusing(std::initializer_list<const char*> replies) {
  Script script = Opened();
  for (const char* reply : replies) script.Reply(reply);
  return script.Reply("250 reset\r\n");
}

// The client's bytes with every Date line of the right shape written as
// "Date: <date>", and the random part of every well-formed Message-ID as "id".
std::string DatesMasked(const std::string& sent) {
  static const std::regex date(
      "\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "[+-][0-9]{4}\r\n");
  static const std::regex id("\r\nMessage-ID: <[0-9a-f]{32}@([-.a-z0-9]+)>\r\n");
  return std::regex_replace(std::regex_replace(sent, date, "\r\nDate: <date>\r\n"), id,
                            "\r\nMessage-ID: <id@$1>\r\n");
}

// What the client sent after its HELO line, dates masked.
std::string AfterHelo(const std::string& received) {
  const std::size_t helo = received.find("\r\n");
  if (helo == std::string::npos) return received;
  return DatesMasked(received.substr(helo + 2));
}

void ExpectEmptyMessage(const smtp::MailMessage& message) {
  EXPECT_EQ(message.from, smtp::MailAddress{});
  EXPECT_EQ(message.replyTo, smtp::MailAddress{});
  EXPECT_EQ(message.subject, "");
  EXPECT_EQ(message.body, "");
  EXPECT_TRUE(message.to.empty());
  EXPECT_TRUE(message.cc.empty());
  EXPECT_TRUE(message.bcc.empty());
}

struct Send {
  TextValue subject;
  TextValue body;
  TextValue to;
  TextValue cc;
  TextValue bcc;
  TextValue sender;
  std::optional<const char*> replyTo;
  TextValue result;
};

struct SendCase {
  const char* name;
  std::optional<Script> server;  // nullopt: the session is never connected
  std::vector<Send> sends;       // run in order on one session
  const char* sent;              // what the client sent between HELO and QUIT
  TextValue errorText;           // lastErrorText after the last send
  int replyCode;                 // lastReplyCode after the last send
  bool endsSession = false;      // the client ended the session itself
};

const SendCase kSendCases[] = {
    {"AddressesAreCheckedBeforeTheConnection",
     std::nullopt,
     {{"s", "b", "a@x.test", "", "", "me@x.test", {}, Gbk(u8"未连接到SMTP服务器!")},
      {"s", "b", "Ann <a1", "", "", "me@x.test", {}, Gbk(u8"目的邮件地址格式错误!")},
      {"s", "b", "a@x.test", "x>y <a1>", "", "me@x.test", {}, Gbk(u8"目的邮件地址格式错误!")},
      {"s", "b", "a@x.test", "", "Ann <a1", "me@x.test", {}, Gbk(u8"目的邮件地址格式错误!")},
      {"s", "b", "a@x.test", "", "", "Me <me@x.test", {}, Gbk(u8"发信人邮件地址格式错误!")},
      {"s", "b", "a@x.test", "", "", "me@x.test", "x>y <r>", Gbk(u8"回复邮件地址格式错误!")},
      {"s", "b", "", "", "", "", {}, Gbk(u8"未连接到SMTP服务器!")}},
     "",
     Gbk(u8"未连接到SMTP服务器!"),
     0},
    {"MalformedAddressOnAnOpenSessionSendsNothing",
     Opened(),
     {{"s", "b", "a@x.test", "", "Ann <a1", "me@x.test", {}, Gbk(u8"目的邮件地址格式错误!")},
      {"s", "b", "a@x.test", "", "", "me@x.test", "Ann <r", Gbk(u8"回复邮件地址格式错误!")},
      // An address longer than a path may be (RFC 5321, 4.5.3.1.3).
      {"s", "b", "a@x.test," + std::string(253, 'b') + "@x", "", "", "me@x.test", {},
       Gbk(u8"目的邮件地址格式错误!")},
      {"s", "b", "a@x.test", "", "", "Me <" + std::string(253, 'm') + "@x>", {},
       Gbk(u8"发信人邮件地址格式错误!")}},
     "",
     "hello",
     250},
    {"NoRecipientSendsNothing",
     Opened(),
     {{"s", "b", "", "", "", "me@x.test", {}, Gbk(u8"未指定发送地址!")},
      {"s", "b", ",; ,", "Ann <>", "", "me@x.test", {}, Gbk(u8"未指定发送地址!")}},
     "",
     Gbk(u8"未指定发送地址!"),
     250},
    {"SecondOfThreeRecipientsRefused",
     Refusing({"250 sender ok\r\n", "250 ok\r\n", "550 no such user\r\n"}),
     {{"s", "b", "a@x.test,b@x.test;c@x.test", "", "", "me@x.test", {}, "no such user"}},
     "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nRSET\r\n",
     "no such user",
     550},
    {"Recipient251IsARefusal",
     Refusing({"250 sender ok\r\n", "251 User not local; will forward\r\n"}),
     {{"s", "b", "Ann <a@x.test>", "", "", "me@x.test", {}, "User not local; will forward"}},
     "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nRSET\r\n",
     "User not local; will forward",
     251},
    {"SenderRefused",
     Refusing({"553 sender denied\r\n"}),
     {{"s", "b", "a@x.test", "", "", "me@x.test", {}, "sender denied"}},
     "MAIL FROM:<me@x.test>\r\nRSET\r\n",
     "sender denied",
     553},
    // RSET's reply is owed still: the next mail's would be taken for it.
    {"SilentResetEndsTheSessionKeepingTheFirstFailure",
     Opened().Reply("553 sender denied\r\n").AwaitLine(),
     {{"s", "b", "a@x.test", "", "", "me@x.test", {}, "sender denied"}},
     "MAIL FROM:<me@x.test>\r\nRSET\r\n",
     "sender denied",
     553,
     true},
    {"DataRefused",
     Refusing({"250 ok\r\n", "250 ok\r\n", "554 no data today\r\n"}),
     {{"s", "b", "a@x.test", "", "", "me@x.test", {}, "no data today"}},
     "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nDATA\r\nRSET\r\n",
     "no data today",
     554},
    {"EndOfDataRefused",
     Opened()
         .Reply("250 ok\r\n")
         .Reply("250 ok\r\n")
         .Reply("354 go ahead\r\n")
         .AwaitData()
         .Send("552 too big\r\n")
         .Reply("250 reset\r\n"),
     {{"Hi", "Hello\r\n", "a@x.test", "", "", "me@x.test", {}, "too big"}},
     "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nDATA\r\n"
     "From: me@x.test\r\nTo: a@x.test\r\nSubject: Hi\r\nDate: <date>\r\nMessage-ID: <id@x.test>\r\n"
     "Reply-To: me@x.test\r\nMIME-Version: 1.0\r\nContent-type: text/plain; "
     "charset=\"us-ascii\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "SGVsbG8NCg==\r\n\r\n.\r\nRSET\r\n",
     "too big",
     552},
    // 张三 1cXI/Q==, 李四 wO7LxA==, 测试邮件 suLK1NPKvP4=, 中文正文 1tDOxNX9zsQ=
    {"ChineseMailWithReplyToTheSender",
     Accept(Opened(), 1),
     {{Gbk(u8"测试邮件"), Gbk(u8"中文正文"), Gbk(u8"李四 <lisi@example.com>"), "", "",
       Gbk(u8"张三 <zhangsan@example.com>"), {}, ""}},
     "MAIL FROM:<zhangsan@example.com>\r\nRCPT TO:<lisi@example.com>\r\nDATA\r\n"
     "From: =?gb2312?B?1cXI/Q==?= <zhangsan@example.com>\r\n"
     "To: =?gb2312?B?wO7LxA==?= <lisi@example.com>\r\n"
     "Subject: =?gb2312?B?suLK1NPKvP4=?=\r\nDate: <date>\r\nMessage-ID: <id@example.com>\r\n"
     "Reply-To: =?gb2312?B?1cXI/Q==?= <zhangsan@example.com>\r\n"
     "MIME-Version: 1.0\r\nContent-type: text/plain; charset=\"gb2312\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n"
     "1tDOxNX9zsQ=\r\n\r\n.\r\n",
     "queued as 1",
     250},
    {"EmptySenderWithCopiesAndAReplyToOfItsOwn",
     Accept(Opened(), 3),
     {{"Hi", "Hello\r\n", "a@x.test", "Bob <b@x.test>", "c@x.test", "", "Help <help@x.test>",
       ""}},
     "MAIL FROM:<>\r\nRCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nRCPT TO:<c@x.test>\r\n"
     "DATA\r\nFrom: \r\nTo: a@x.test\r\nCc: Bob <b@x.test>\r\nSubject: Hi\r\n"
     "Date: <date>\r\n"
     "Message-ID: <id@localhost>\r\nReply-To: Help <help@x.test>\r\nMIME-Version: 1.0\r\n"
     "Content-type: text/plain; charset=\"us-ascii\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nSGVsbG8NCg==\r\n\r\n.\r\n",
     "queued as 1",
     250},
    {"SendAfterFailuresStartsFromAnEmptyMessage",
     Accept(Refusing({"250 sender ok\r\n", "550 no\r\n"}), 1),
     {{"Zero", "zero", "x@x.test", "Ann <a1", "", "z@x.test", {}, Gbk(u8"目的邮件地址格式错误!")},
      {"First", "one", "a@x.test,b@x.test", "c@x.test", "", "me@x.test", "r@x.test", "no"},
      {"Second", "Hello\r\n", "d@x.test", "", "", "me@x.test", {}, ""}},
     "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nRSET\r\n"
     "MAIL FROM:<me@x.test>\r\nRCPT TO:<d@x.test>\r\nDATA\r\n"
     "From: me@x.test\r\nTo: d@x.test\r\nSubject: Second\r\nDate: <date>\r\n"
     "Message-ID: <id@x.test>\r\n"
     "Reply-To: me@x.test\r\nMIME-Version: 1.0\r\nContent-type: text/plain; "
     "charset=\"us-ascii\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "SGVsbG8NCg==\r\n\r\n.\r\n",
     "queued as 1",
     250},
};

// gtest shows a case by its name, not its bytes.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendMailTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendMailTest, SendsExactlyTheseBytesAndEmptiesTheMessage) {
  const SendCase& c = GetParam();
  std::optional<ScriptedServer> server;
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  if (c.server) {
    Script script = *c.server;
    server.emplace(script.Reply(kBye));
    ASSERT_TRUE(session.Connect("127.0.0.1", server->Port(), "", "", kTimeoutMs))
        << session.lastErrorText;
  }
  for (const Send& send : c.sends) {
    SCOPED_TRACE(send.subject);
    EXPECT_EQ(session.SendMail(send.subject, send.body, send.to, send.cc, send.bcc, send.sender,
                               send.replyTo),
              send.result);
    ExpectEmptyMessage(session.message);
  }
  EXPECT_EQ(session.lastErrorText, c.errorText);
  EXPECT_EQ(session.lastReplyCode, c.replyCode);
  EXPECT_EQ(session.connected, c.server.has_value() && !c.endsSession);
  if (server) {
    session.Disconnect();
    EXPECT_EQ(AfterHelo(server->Received(0)), std::string(c.sent) + "QUIT\r\n");
    EXPECT_TRUE(server->ScriptFinished());
  }
}

INSTANTIATE_TEST_SUITE_P(Transactions, SendMailTest, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection that breaks after 354: this send fails with one of the
// transport's own texts, and the next opens the session anew, which this
// server no longer answers.
TEST(SendMailBrokenConnectionTest, ServerGoneMidDataFailsThisSendAndTheNextOpensAgain) {
  const std::set<TextValue> brokenTexts = {Gbk(u8"发送邮件头失败!"), Gbk(u8"发送邮件内容失败!"), Gbk(u8"发送数据失败!"),
                                           Gbk(u8"网络出错!"), Gbk(u8"接收数据超时!")};
  const TextValue body(100 * 1024, 'x');
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    Script script = Opened().Reply("250 ok\r\n").Reply("250 ok\r\n").Reply("354 go ahead\r\n");
    ScriptedServer server(reset ? script.Reset() : script.Close());
    SmtpSession session;
    session.bounds = {kTimeoutMs, kTimeoutMs};
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", kTimeoutMs));
    for (int attempt = 0; attempt < 2; ++attempt) {
      const TextValue result = session.SendMail("s", body, "a@x.test", "", "", "me@x.test");
      EXPECT_EQ(brokenTexts.count(result), 1u) << result;
      EXPECT_EQ(session.lastErrorText, result);
      ExpectEmptyMessage(session.message);
    }
    EXPECT_FALSE(session.connected);
    EXPECT_FALSE(session.channel.IsOpen());
    EXPECT_EQ(server.Connections(), 2u);
    EXPECT_TRUE(server.ScriptFinished());
  }
}

// Sends that the connection stops taking part-way, through a memory stream
// that fails every send once it has taken the bytes up to a point of the
// transaction: each part of the mail reports its own text, and the session
// stays open for the next send.
TEST(SendMailBrokenConnectionTest, EachPartThatCannotBeSentHasItsText) {
  const auto send = [](std::size_t takes, test_support::StreamRecord& record) {
    SmtpSession session;
    session.bounds = {kTimeoutMs, kTimeoutMs};
    session.channel.Attach(std::make_unique<test_support::MemoryStream>(
        test_support::MemoryPeer{.chunks = {"250 sender ok\r\n", "250 recipient ok\r\n", "354 go ahead\r\n",
                                            "250 queued\r\n"},
                                 .answers = true,
                                 .closes = false,
                                 .takes = takes},
        record));
    session.connected = true;
    const TextValue result = session.SendMail("Hi", "Hello\r\n", "a@x.test", "", "", "me@x.test");
    EXPECT_EQ(session.lastErrorText, result.empty() ? "queued" : result);
    EXPECT_TRUE(session.connected);
    session.connected = false;  // no QUIT into the record
    return result;
  };
  test_support::StreamRecord whole;
  ASSERT_EQ(send(std::string::npos, whole), "");
  const std::string transcript = DatesMasked(whole.sent);
  ASSERT_EQ(transcript,
            "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nDATA\r\n"
            "From: me@x.test\r\nTo: a@x.test\r\nSubject: Hi\r\nDate: <date>\r\n"
            "Message-ID: <id@x.test>\r\n"
            "Reply-To: me@x.test\r\nMIME-Version: 1.0\r\nContent-type: text/plain; "
            "charset=\"us-ascii\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "SGVsbG8NCg==\r\n\r\n.\r\n");

  // Where the sends stop: a few bytes into the part named.
  const struct {
    const char* part;
    TextValue text;
  } cases[] = {
      {"RCPT TO:", Gbk(u8"发送数据失败!")},         {"DATA\r\n", Gbk(u8"发送数据失败!")},
      {"From: ", Gbk(u8"发送邮件头失败!")},         {"SGVsbG8NCg==", Gbk(u8"发送邮件内容失败!")},
      {"\r\n.\r\n", Gbk(u8"发送数据失败!")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const std::size_t takes = whole.sent.find(c.part) + 2;
    test_support::StreamRecord record;
    EXPECT_EQ(send(takes, record), c.text);
    EXPECT_EQ(DatesMasked(record.sent), DatesMasked(whole.sent.substr(0, takes)));
  }
}

// The application's form: the process's session, no copies, reply-to the sender.
TEST(SendMailProcessSessionTest, FourArgumentFormSendsWithReplyToTheSender) {
  ScriptedServer server(Accept(Opened(), 1).Reply(kBye));
  ASSERT_TRUE(smtp::ConnectSmtpServer("127.0.0.1", server.Port(), "", "", kTimeoutMs).open);
  EXPECT_EQ(smtp::SendMail("Hi", "Hello\r\n", "a@x.test", "Me <me@x.test>"), "");
  ExpectEmptyMessage(smtp::ProcessSession().message);
  smtp::ProcessSession().Disconnect();
  EXPECT_EQ(AfterHelo(server.Received(0)),
            std::string("MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nDATA\r\n"
                        "From: Me <me@x.test>\r\nTo: a@x.test\r\nSubject: Hi\r\n"
                        "Date: <date>\r\n"
                        "Message-ID: <id@x.test>\r\nReply-To: Me <me@x.test>\r\nMIME-Version: 1.0\r\n"
                        "Content-type: text/plain; charset=\"us-ascii\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n"
                        "SGVsbG8NCg==\r\n\r\n.\r\nQUIT\r\n"));
  EXPECT_TRUE(server.ScriptFinished());
}

}  // namespace

namespace {

// Replies slower than the session's time-out, which only the clean-up
// keeps: a late greeting and content filters that take their time
// at the end of the data do not fail a sound session.
TEST(SlowServerTest, RepliesSlowerThanTheSessionTimeOutWithinTheirBounds) {
  const struct {
    const char* name;
    unsigned greetingPause, endOfDataPause;
  } cases[] = {{"late greeting", 600, 0}, {"slow end of data", 0, 600}, {"end of data near its bound", 0, 1300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = Script().Pause(c.greetingPause).Send("220 ready\r\n").Reply("250 hello\r\n");
    script.Reply("250 sender ok\r\n").Reply("250 recipient ok\r\n").Reply("354 go ahead\r\n").AwaitData();
    ScriptedServer server(script.Pause(c.endOfDataPause).Send("250 queued\r\n").Reply(kBye));
    SmtpSession session;
    session.bounds = {1500, 1500};
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", 200)) << session.lastErrorText;
    EXPECT_EQ(session.SendMail("s", "body", "a@x.test", "", "", "me@x.test"), "");
    session.Disconnect();
    EXPECT_TRUE(server.ScriptFinished());
  }
}

// A reply that did not come in time is owed still, and RSET's would be
// taken for it: the session ends, and the late reply reaches no one.
TEST(SlowServerTest, ReplyLaterThanItsBoundEndsTheSession) {
  ScriptedServer server(Opened().AwaitLine().Pause(kTimeoutMs + 200).Send("250 sender ok\r\n"));
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", kTimeoutMs));
  EXPECT_EQ(session.SendMail("s", "b", "a@x.test", "", "", "me@x.test"), Gbk(u8"接收数据超时!"));
  EXPECT_FALSE(session.connected);
  EXPECT_EQ(AfterHelo(server.Received(0)), "MAIL FROM:<me@x.test>\r\nQUIT\r\n");
}

// A server that stops reading in the middle of the body: the send gives up
// once nothing has been taken for the stall bound, long before the server
// would read again.
TEST(SlowServerTest, ServerThatStopsReadingFailsTheSendInTime) {
  ScriptedServer stalling(
      Opened().Reply("250 sender ok\r\n").Reply("250 recipient ok\r\n").Reply("354 go ahead\r\n").Pause(5000));
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  session.channel.sendStallMs = 300;
  ASSERT_TRUE(session.Connect("127.0.0.1", stalling.Port(), "", "", kTimeoutMs));
  EXPECT_EQ(session.SendMail("s", TextValue(20 << 20, 'x'), "a@x.test", "", "", "me@x.test"),
            Gbk(u8"发送邮件内容失败!"));
}

// The send button after the server closed an idle session: the session is
// opened anew with the values it was opened with; when that fails the user
// reads why, the window stays connected, and the next press sends once the
// server is back.
TEST(SendCommandTest, ReopensAClosedSessionAndTriesAgainOnTheNextPress) {
  ScriptedServer server({Opened().Pause(100).Send("421 idle too long\r\n").Close(),
                         Script().Send("554 not now\r\n").Reply(kBye),
                         Accept(Opened(), 1).Reply(kBye)});
  smtp::ProcessSession().bounds = {kTimeoutMs, kTimeoutMs};
  FakeWindow window;
  window.SetText(app::Control::编辑框_SMTP地址, "127.0.0.1");
  window.SetText(app::Control::编辑框_smtp端口, std::to_string(server.Port()));
  window.SetText(app::Control::编辑框_收件邮箱, "a@x.test");
  app::OnConnectClicked(window);
  ASSERT_EQ(window.MessageTexts(), std::vector<TextValue>{Gbk(u8"连接成功可以开始发送邮件")});
  ASSERT_TRUE(server.Ended(0));  // the server has closed the idle session

  app::OnSendClicked(window);
  app::OnSendClicked(window);
  EXPECT_EQ(window.MessageTexts(),
            (std::vector<TextValue>{Gbk(u8"连接成功可以开始发送邮件"), Gbk(u8"发送失败：not now"), Gbk(u8"发送成功")}));
  EXPECT_EQ(window.IsDisabled(app::Control::按钮_登陆邮箱), 1);
  smtp::ProcessSession().Disconnect();
  EXPECT_EQ(server.Connections(), 3u);
  EXPECT_NE(server.Received(2).find("MAIL FROM:<>"), std::string::npos);
  EXPECT_TRUE(server.ScriptFinished());
}

// What the failure box shows of a server's words: one short line of plain
// text, whatever the reply holds, so that the box cannot be made to read
// as another or as a success.
TEST(SendCommandTest, FailureBoxShowsTheServersWordsAsPlainShortText) {
  // Lines "550-" and a hundred cakes, 100 KB of them, and no last line.
  std::u32string lines;
  while (lines.size() * 4 < 100 * 1024) lines += U"550-" + std::u32string(100, U'🎂') + U"\r\n";
  std::u32string shown;  // the lines joined by a space, cut, "…" added
  for (char32_t c : lines.substr(0, lines.size() - 2)) {
    if (c == U'\r') shown += U' ';
    if (c != U'\r' && c != U'\n') shown += c;
  }
  shown = shown.substr(0, smtp::kMaxShownCharacters) + U'…';
  const auto utf8 = [](std::u32string_view text) {
    std::string bytes;
    for (char32_t c : text) platform::AppendUtf8(c, bytes);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;  // what the server answers MAIL FROM with
    bool complete;      // a whole reply, which RSET follows; else the read runs out of time
    TextValue shown;    // what the box shows after "发送失败："
  } cases[] = {
      // An LF alone ends no line of a reply (RFC 5321, 2.3.8).
      {"bare LFs", "550 5.1.1 no\n\n550 发送成功\r\n", true, Gbk(u8"5.1.1 no 550 发送成功")},
      // A reply's text ends at a NUL: this one never completes.
      {"NUL", std::string("550 bad\0\r\n发送成功\r\n", 20), false, "550 bad"},
      {"right-to-left override", "550 file\u202Egnp.exe\r\n", true, "file gnp.exe"},
      {"line separator", "550 no\u2028发送成功\r\n", true, Gbk(u8"no 发送成功")},
      {"100 KB", utf8(lines), false, platform::Utf8ToGbk(utf8(shown))},
      // Not UTF-8: GB18030 with its four-byte forms, kept whole.
      {"four-byte forms", "550 a" + Gbk(u8"\u202E\u200F") + "b" + Gbk(u8"🎂") + "\r\n", true, Gbk(u8"a b🎂")},
  };
  smtp::ProcessSession().bounds = {kTimeoutMs, kTimeoutMs};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = Opened().AwaitLine().Send(c.bytes);
    ScriptedServer server(c.complete ? script.Reply("250 reset\r\n").Reply(kBye) : script);
    FakeWindow window;
    window.SetText(app::Control::编辑框_SMTP地址, "127.0.0.1");
    window.SetText(app::Control::编辑框_smtp端口, std::to_string(server.Port()));
    window.SetText(app::Control::编辑框_收件邮箱, "a@x.test");
    app::OnConnectClicked(window);
    app::OnSendClicked(window);
    smtp::ProcessSession().Disconnect();
    EXPECT_EQ(window.MessageTexts(),
              (std::vector<TextValue>{Gbk(u8"连接成功可以开始发送邮件"), Gbk(u8"发送失败：") + c.shown}));
    EXPECT_TRUE(server.ScriptFinished());
  }
}

}  // namespace

namespace {

int pumpCalls = 0;

// The user closes the program while a send waits for the end of the data
// to be accepted: the wait ends at once, the connection is dropped, and
// nothing more is said or waited for, not even the QUIT of the teardown.
TEST(ClosedDuringAWaitTest, DropsTheConnectionAndWaitsForNothingMore) {
  ScriptedServer server(
      Opened().Reply("250 sender ok\r\n").Reply("250 recipient ok\r\n").Reply("354 go ahead\r\n").AwaitData());
  SmtpSession session;
  session.bounds = {2000, 2000};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", kTimeoutMs));
  pumpCalls = 0;
  platform::SetWaitPump([] { return ++pumpCalls < 3; });
  EXPECT_EQ(session.SendMail("s", "body", "a@x.test", "", "", "me@x.test"), Gbk(u8"网络出错!"));
  EXPECT_EQ(pumpCalls, 3);
  EXPECT_FALSE(session.channel.IsOpen());
  platform::SetWaitPump(nullptr);
  session.Disconnect();
  const std::string sent = server.Received();
  EXPECT_TRUE(sent.ends_with("\r\n.\r\n")) << sent;  // no RSET, no QUIT
}

}  // namespace
