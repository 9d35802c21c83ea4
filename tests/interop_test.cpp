// The session against a real SMTP server (aiosmtpd): logins with each AUTH
// method, and Chinese mail decoded again by Python's email package.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "aiosmtpd_server.h"
#include "gbk_text.h"
#include "plain_text_agreed.h"
#include "smtp_session.h"

namespace {

using smtp::SmtpSession;
using test_support::AiosmtpdServer;
using test_support::Gbk;

// The password holds a space and a colon, so each login has to carry both through its method's
// encoding unchanged.
constexpr const char* kUser = "tester@example.com";
constexpr const char* kPassword = "pass word:1";
// Milliseconds given to each Connect in the parameterized tests.
constexpr std::uint32_t kTimeoutMs = 2000;

// Copies the char8_t code units byte for byte with no conversion, so u8 literals compare directly
// with the decoder's UTF-8 output.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// A text as the program holds it (GBK) and as the decoder returns it.
struct Text {
  // Bytes handed to the session.
  std::string gbk;
  // What DecodeMessage must report for the same text once the server's decoder has read it.
  std::string utf8;
};

// Appends each part's two forms in order; the forms may differ beyond encoding, as in the To list,
// whose GBK part ends in ";" while its decoded part ends in ", ".
Text Join(std::initializer_list<Text> parts) {
  Text joined;
  for (const Text& part : parts) {
    joined.gbk += part.gbk;
    joined.utf8 += part.utf8;
  }
  return joined;
}

// ASCII text is the same bytes in GBK and UTF-8, so one string serves as both forms.
Text Ascii(const std::string& text) { return {text, text}; }

// Numbered Chinese lines until the GBK text holds at least minimumBytes.
Text LongBody(std::size_t minimumBytes) {
  const Text line = {Gbk(u8"行：这是一封很长的中文测试邮件，用来检查正文的编码与换行。\r\n"),
                     Utf8(u8"行：这是一封很长的中文测试邮件，用来检查正文的编码与换行。\r\n")};
  Text body;
  // Only the GBK size is tested, so the UTF-8 form ends up longer (three bytes per Chinese
  // character against two); each pass adds "第", the number and the line, giving "第1行：..." first.
  for (int number = 1; body.gbk.size() < minimumBytes; ++number) {
    const std::string digits = std::to_string(number);
    body.gbk += Gbk(u8"第") + digits + line.gbk;
    body.utf8 += Utf8(u8"第") + digits + line.utf8;
  }
  return body;
}

// Folded into several encoded words: longer than 45 bytes in GBK.
const Text kSubject = {Gbk(u8"中文主题：检查真实服务器收到的邮件标题能否完整往返（SMTP）"),
                       Utf8(u8"中文主题：检查真实服务器收到的邮件标题能否完整往返（SMTP）")};
const Text kSender = {Gbk(u8"张三 <zhangsan@example.com>"), Utf8(u8"张三 <zhangsan@example.com>")};

// One login method under test: name is the method the server must record, and excluded is passed
// to AiosmtpdServer.
struct Method {
  const char* name;
  std::vector<std::string> excluded;  // what the server must not offer
};

// Lets gtest print a parameter by its method name.
void PrintTo(const Method& method, std::ostream* os) { *os << method.name; }

class InteropLoginTest : public ::testing::TestWithParam<Method> {};

TEST_P(InteropLoginTest, LogsInAndDeliversChineseMailToEveryRecipient) {
  AiosmtpdServer server(kUser, kPassword, GetParam().excluded);
  ASSERT_TRUE(server.started()) << server.error();
  SmtpSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", server.port(), kUser, kPassword, kTimeoutMs,
                              test_support::PlainTextAgreed("127.0.0.1", server.port())))
      << session.lastErrorText;
  EXPECT_TRUE(session.connected);
  // Exactly one recorded login, made with this instance's method.
  EXPECT_EQ(server.LoginMethods(), std::vector<std::string>{GetParam().name});

  const Text longName = {Gbk(u8"中华人民共和国邮政测试部门第一分部收件人"),
                         Utf8(u8"中华人民共和国邮政测试部门第一分部收件人")};
  // Mixes ";" and "," separators and splits the long name from its address across pieces; the
  // decoder rejoins all three mailboxes with ", ".
  const Text to = Join({{Gbk(u8"李四 <lisi@example.com>;"), Utf8(u8"李四 <lisi@example.com>, ")},
                        Ascii("Wang Wu <wangwu@example.com>,"), longName,
                        Ascii(" <long@example.net>")});
  const Text cc = {Gbk(u8"赵六 <zhaoliu@example.org>"), Utf8(u8"赵六 <zhaoliu@example.org>")};
  const Text replyTo = {Gbk(u8"回复 <reply@example.com>"), Utf8(u8"回复 <reply@example.com>")};
  // At least 100 KiB of GBK body, so the body runs to many lines.
  const Text body = LongBody(100 * 1024);

  // The arguments are subject, body, To, Cc, Bcc, From and Reply-To; an empty result means the
  // send succeeded.
  EXPECT_EQ(session.SendMail(kSubject.gbk, body.gbk, to.gbk, cc.gbk, "hidden@example.com",
                             kSender.gbk, replyTo.gbk),
            "");
  ASSERT_EQ(server.MessageCount(), 1);
  auto mail = server.DecodeMessage(1);
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(mail["subject"], kSubject.utf8);
  EXPECT_EQ(mail["from"], kSender.utf8);
  // The decoder joins mailboxes with ", "; ASCII pieces appear as sent.
  EXPECT_EQ(mail["to"], Utf8(u8"李四 <lisi@example.com>, Wang Wu <wangwu@example.com>, ") +
                            longName.utf8 + " <long@example.net>");
  EXPECT_EQ(mail["cc"], cc.utf8);
  EXPECT_EQ(mail["reply_to"], replyTo.utf8);
  EXPECT_EQ(mail["charset"], "gb2312");
  EXPECT_EQ(mail["body"], body.utf8);
  EXPECT_EQ(mail["headers"],
            "From,To,Cc,Subject,Date,Message-ID,Reply-To,MIME-Version,Content-type,"
            "Content-Transfer-Encoding");
  // The envelope sender is the address part of the From value.
  EXPECT_EQ(mail["mail_from"], "zhangsan@example.com");
  // Envelope recipients follow To, then Cc, then Bcc.
  EXPECT_EQ(mail["rcpt_tos"],
            "lisi@example.com,wangwu@example.com,long@example.net,zhaoliu@example.org,"
            "hidden@example.com");
  session.Disconnect();
  EXPECT_FALSE(session.connected);
}

TEST_P(InteropLoginTest, WrongPasswordFailsTheConnect) {
  AiosmtpdServer server(kUser, kPassword, GetParam().excluded);
  ASSERT_TRUE(server.started()) << server.error();
  SmtpSession session;
  EXPECT_FALSE(session.Connect("127.0.0.1", server.port(), kUser, "wrong", kTimeoutMs,
                               test_support::PlainTextAgreed("127.0.0.1", server.port())));
  // The failed login yields this GBK error text naming the host.
  EXPECT_EQ(session.lastErrorText, Gbk(u8"登录指定SMTP邮件服务器“127.0.0.1”失败!"));
  EXPECT_FALSE(session.connected);
  EXPECT_FALSE(session.channel.IsOpen());
  // A rejected login leaves no method recorded by the server.
  EXPECT_TRUE(server.LoginMethods().empty());
}

// With nothing excluded, the session is expected to log in with LOGIN; hiding LOGIN from the
// server makes it use PLAIN. Each instance is named after its method.
INSTANTIATE_TEST_SUITE_P(Methods, InteropLoginTest,
                         ::testing::Values(Method{"LOGIN", {}}, Method{"PLAIN", {"LOGIN"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The application's path: the process's session, a host name, the four
// argument SendMail twice on one connection, reply-to the sender.
TEST(InteropProcessSessionTest, SendsTwiceOnOneConnectionWithReplyToTheSender) {
  AiosmtpdServer server(kUser, kPassword);
  ASSERT_TRUE(server.started()) << server.error();
  // Opens the process-wide session by host name with the default timeout; the returned value's
  // open member reports success, and the error text is read from ProcessSession.
  ASSERT_TRUE(smtp::ConnectSmtpServer("localhost", server.port(), kUser, kPassword, smtp::kDefaultTimeoutMs,
                                      test_support::PlainTextAgreed("localhost", server.port()))
                  .open)
      << smtp::ProcessSession().lastErrorText;

  const Text short1 = {Gbk(u8"第一封：你好"), Utf8(u8"第一封：你好")};
  const Text short2 = {Gbk(u8"第二封：再见"), Utf8(u8"第二封：再见")};
  // The four-argument SendMail takes subject, body, To and From and sends on the connection opened
  // above; the checks below show Reply-To set to the sender.
  EXPECT_EQ(smtp::SendMail(short1.gbk, short1.gbk, "a@example.com", kSender.gbk), "");
  EXPECT_EQ(smtp::SendMail(short2.gbk, "plain ASCII body\r\n", "b@example.com;c@example.com",
                           kSender.gbk),
            "");
  // Closes the process-wide session before the server's messages are read.
  smtp::ProcessSession().Disconnect();

  ASSERT_EQ(server.MessageCount(), 2);
  auto first = server.DecodeMessage(1);
  auto second = server.DecodeMessage(2);
  EXPECT_EQ(first["subject"], short1.utf8);
  EXPECT_EQ(first["body"], short1.utf8);
  EXPECT_EQ(first["reply_to"], kSender.utf8);
  EXPECT_EQ(first["rcpt_tos"], "a@example.com");
  EXPECT_EQ(second["subject"], short2.utf8);
  EXPECT_EQ(second["charset"], "us-ascii");
  EXPECT_EQ(second["body"], "plain ASCII body\r\n");
  EXPECT_EQ(second["to"], "b@example.com, c@example.com");
  EXPECT_EQ(second["reply_to"], kSender.utf8);
  EXPECT_EQ(second["rcpt_tos"], "b@example.com,c@example.com");
  EXPECT_EQ(second["headers"],
            "From,To,Subject,Date,Message-ID,Reply-To,MIME-Version,Content-type,"
            "Content-Transfer-Encoding");
  // Each mail its own ID (RFC 5322, 3.6.4), in the sender's domain.
  const std::regex messageId("<[0-9a-f]{32}@example\\.com>");
  EXPECT_TRUE(std::regex_match(first["message_id"], messageId)) << first["message_id"];
  EXPECT_TRUE(std::regex_match(second["message_id"], messageId)) << second["message_id"];
  // Two mails on one connection still get different IDs.
  EXPECT_NE(first["message_id"], second["message_id"]);
}

}  // namespace
