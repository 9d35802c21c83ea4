// Connect, login and logout of SmtpSession against the scripted server.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gbk_text.h"
#include "hello_host.h"
#include "loopback_ports.h"
#include "plain_text_agreed.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "smtp_session.h"

namespace {

using smtp::SmtpSession;
using test_support::AuthLoginAccepted;
using test_support::Gbk;
using test_support::Greeting;
using test_support::kBye;
using test_support::LoopbackListener;
using test_support::Opened;
using test_support::Script;
using test_support::ScriptedServer;
using test_support::WithHost;

// Short: the silent cases wait this long for each reply.
constexpr std::uint32_t kTimeoutMs = 500;
// Every refused login below expects this text, not the server's own reply such as "535 invalid
// credentials". The server appears in it exactly as the test passes it to Connect.
const TextValue kLoginFailed = Gbk(u8"登录指定SMTP邮件服务器“127.0.0.1”失败!");

// One scripted dialogue: the replies the server plays, the credentials given, the exact bytes the
// client must send, and the state Connect must leave behind.
struct ConnectCase {
  const char* name;
  Script script;
  TextValue user;
  TextValue password;
  // Bytes are compared with WithHost applied to this text, so each {host} here stands for the name
  // the client gives in HELO or EHLO.
  const char* sent;  // everything the client sends, QUIT of the test's Disconnect included
  bool result;
  // On success this is the text after the code on the server's last reply line. For example,
  // "250-mail.test\r\n250 8BITMIME\r\n" leaves "8BITMIME", and "250 hello" leaves "hello". On a
  // greeting refusal it is the server's text too ("go away"). Only a login refusal or a timeout
  // gives the client's own message.
  TextValue errorText;
  // False in every failing case, although those cases still expect QUIT as the last bytes sent.
  bool connected;
};

// user "tester" is dGVzdGVy, the password " secret pw " (blanks kept) is
// IHNlY3JldCBwdyA=, and PLAIN's NUL tester NUL password is the third text.
const ConnectCase kConnectCases[] = {
    {"NoUserSaysHelo", Opened().Reply(kBye), "", " secret pw ",
     "HELO {host}\r\nQUIT\r\n", true, "hello", true},
    {"NoPasswordSaysHelo", Opened().Reply(kBye), "tester", "",
     "HELO {host}\r\nQUIT\r\n", true, "hello", true},
    {"EhloRefusedFallsBackToHelo",
     Greeting().Reply("502 unknown command\r\n").Reply("250 hello\r\n").Reply(kBye), "tester",
     " secret pw ", "EHLO {host}\r\nHELO {host}\r\nQUIT\r\n", true, "hello", true},
    {"NoAuthLineGoesOnWithoutLogin",
     Greeting().Reply("250-mail.test\r\n250 8BITMIME\r\n").Reply(kBye), "tester", " secret pw ",
     "EHLO {host}\r\nQUIT\r\n", true, "8BITMIME", true},
    {"UnknownMethodsOnlyGoOnWithoutLogin",
     Greeting().Reply("250-mail.test\r\n250-AUTH CRAM-MD5 XOAUTH2\r\n250 SIZE\r\n").Reply(kBye),
     "tester", " secret pw ", "EHLO {host}\r\nQUIT\r\n", true, "SIZE", true},
    {"LoginPreferredOverPlain",
     AuthLoginAccepted(Greeting().Reply("250-mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 OK\r\n")).Reply(kBye),
     "tester", " secret pw ",
     "EHLO {host}\r\nAUTH LOGIN\r\ndGVzdGVy\r\nIHNlY3JldCBwdyA=\r\nQUIT\r\n", true, "accepted",
     true},
    {"MethodNamesInAnyCase",
     AuthLoginAccepted(Greeting().Reply("250-mail.test\r\n250-auth Plain login\r\n250 OK\r\n")).Reply(kBye),
     "tester", " secret pw ",
     "EHLO {host}\r\nAUTH LOGIN\r\ndGVzdGVy\r\nIHNlY3JldCBwdyA=\r\nQUIT\r\n", true, "accepted",
     true},
    {"AuthLineDecidesOverSeparateAuthEqualsLogin",
     Greeting()
         .Reply("250-mail.test\r\n250-AUTH=LOGIN\r\n250-AUTH PLAIN\r\n250 OK\r\n")
         .Reply("334 \r\n")
         .Reply("235 accepted\r\n")
         .Reply(kBye),
     "tester", " secret pw ", "EHLO {host}\r\nAUTH PLAIN\r\nAHRlc3RlcgAgc2VjcmV0IHB3IA==\r\nQUIT\r\n",
     true, "accepted", true},
    {"OnlyAuthEqualsLoginUsesLogin",
     AuthLoginAccepted(Greeting().Reply("250-mail.test\r\n250-AUTH=LOGIN PLAIN\r\n250 OK\r\n")).Reply(kBye),
     "tester", " secret pw ",
     "EHLO {host}\r\nAUTH LOGIN\r\ndGVzdGVy\r\nIHNlY3JldCBwdyA=\r\nQUIT\r\n", true, "accepted",
     true},
    {"PlainCredentialsOfGbkTextsByteForByte",
     Greeting()
         .Reply("250-mail.test\r\n250 AUTH PLAIN\r\n")
         .Reply("334 \r\n")
         .Reply("235 accepted\r\n")
         .Reply(kBye),
     Gbk(u8"用户"), Gbk(u8"密码"), "EHLO {host}\r\nAUTH PLAIN\r\nANPDu6cAw9zC6w==\r\nQUIT\r\n", true, "accepted",
     true},
    {"EarlyAcceptInPlaceOfAChallenge",
     Greeting().Reply("250 AUTH LOGIN\r\n").Reply("235 fine\r\n").Reply(kBye), "tester",
     " secret pw ", "EHLO {host}\r\nAUTH LOGIN\r\nQUIT\r\n", true, "fine", true},
    {"WrongPasswordWithLogin",
     Greeting()
         .Reply("250 AUTH LOGIN\r\n")
         .Reply("334 VXNlcm5hbWU6\r\n")
         .Reply("334 UGFzc3dvcmQ6\r\n")
         .Reply("535 invalid credentials\r\n")
         .Reply(kBye),
     "tester", " secret pw ",
     "EHLO {host}\r\nAUTH LOGIN\r\ndGVzdGVy\r\nIHNlY3JldCBwdyA=\r\nQUIT\r\n", false, kLoginFailed,
     false},
    {"WrongPasswordWithPlain",
     Greeting()
         .Reply("250 AUTH PLAIN\r\n")
         .Reply("334 \r\n")
         .Reply("535 invalid credentials\r\n")
         .Reply(kBye),
     "tester", " secret pw ", "EHLO {host}\r\nAUTH PLAIN\r\nAHRlc3RlcgAgc2VjcmV0IHB3IA==\r\nQUIT\r\n",
     false, kLoginFailed, false},
    {"AuthLoginRefused",
     Greeting().Reply("250 AUTH LOGIN\r\n").Reply("504 not available\r\n").Reply(kBye), "tester",
     " secret pw ", "EHLO {host}\r\nAUTH LOGIN\r\nQUIT\r\n", false, kLoginFailed, false},
    {"Greeting554StillSaysQuit", Script().Send("554 go away\r\n").Reply(kBye), "tester",
     " secret pw ", "QUIT\r\n", false, "go away", false},
    {"SilentGreetingTimesOutAndSaysQuit", Script(), "", "", "QUIT\r\n", false, Gbk(u8"接收数据超时!"),
     false},
    {"HeloRefused", Greeting().Reply("550 bad hello\r\n").Reply(kBye), "", "",
     "HELO {host}\r\nQUIT\r\n", false, "bad hello", false},
};

// gtest shows a case by its name, not its bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

// There are no members: each parameter gets its own ScriptedServer and a fresh session inside the
// test body.
class ConnectDialogueTest : public ::testing::TestWithParam<ConnectCase> {};

// The order matters: state is checked right after Connect, and the received bytes only after
// Disconnect, so that QUIT is part of them.
TEST_P(ConnectDialogueTest, SendsExactlyTheseBytes) {
  const ConnectCase& c = GetParam();
  ScriptedServer server(c.script);
  SmtpSession session;
  // Both bounds use the short timeout, so a silent script costs about half a second rather than a
  // long wait.
  session.bounds = {kTimeoutMs, kTimeoutMs};
  EXPECT_EQ(session.Connect("127.0.0.1", server.Port(), c.user, c.password, kTimeoutMs,
                            test_support::PlainTextAgreed("127.0.0.1", server.Port())),
            c.result);
  EXPECT_EQ(session.lastErrorText, c.errorText);
  EXPECT_EQ(session.connected, c.connected);
  EXPECT_EQ(session.channel.IsOpen(), c.connected);
  session.Disconnect();
  // Connections() equal to 1 shows the client never opened a second connection. ScriptFinished
  // shows every scripted reply was read, with none left over and none missing.
  EXPECT_EQ(server.Received(0), WithHost(c.sent));
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_TRUE(server.ScriptFinished());
}

INSTANTIATE_TEST_SUITE_P(Dialogues, ConnectDialogueTest, ::testing::ValuesIn(kConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty server text makes Connect return false before any connect. It neither opens a
// connection nor touches lastErrorText, which still reads "earlier".
TEST(ConnectTest, EmptyServerTextTouchesNoNetwork) {
  // An empty list of scripts means any connection at all would be counted by Connections(), which
  // must stay 0.
  ScriptedServer server(std::vector<Script>{});  // no connection expected
  SmtpSession session;
  session.lastErrorText = "earlier";
  EXPECT_FALSE(session.Connect("", server.Port(), "tester", "pw", kTimeoutMs));
  EXPECT_EQ(session.lastErrorText, "earlier");
  EXPECT_FALSE(session.connected);
  EXPECT_EQ(server.Connections(), 0u);
}

// Even with an empty server text, a session that is already open is closed first. The first
// connection therefore still receives its QUIT after HELO.
TEST(ConnectTest, EmptyServerTextStillClosesAnOpenSession) {
  ScriptedServer server(Opened().Reply(kBye));
  SmtpSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", kTimeoutMs));
  EXPECT_FALSE(session.Connect("", server.Port(), "", "", kTimeoutMs));
  EXPECT_FALSE(session.connected);
  EXPECT_FALSE(session.channel.IsOpen());
  EXPECT_EQ(server.Received(0), WithHost("HELO {host}\r\nQUIT\r\n"));
  EXPECT_TRUE(server.ScriptFinished());
}

// A second Connect on an open session sends QUIT on the old connection before it opens the new
// one. Each connection sees HELO then QUIT, and lastErrorText takes "second" from the newer
// greeting reply.
TEST(ConnectTest, ConnectOnAnOpenSessionSaysQuitOnTheOldConnectionFirst) {
  ScriptedServer server({Greeting().Reply("250 first\r\n").Reply(kBye),
                         Greeting().Reply("250 second\r\n").Reply(kBye)});
  SmtpSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", kTimeoutMs));
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", kTimeoutMs));
  EXPECT_EQ(session.lastErrorText, "second");
  session.Disconnect();
  EXPECT_EQ(server.Connections(), 2u);
  EXPECT_EQ(server.Received(0), WithHost("HELO {host}\r\nQUIT\r\n"));
  EXPECT_EQ(server.Received(1), WithHost("HELO {host}\r\nQUIT\r\n"));
  EXPECT_TRUE(server.ScriptFinished());
}

// A refused port, a name that never resolves, and a name holding printf directives all fail the
// same way. Each leaves a closed channel and a message with the server text put in unchanged.
TEST(ConnectTest, UnreachableServersGiveTheConnectFailureWithTheServerText) {
  const LoopbackListener closed(LoopbackListener::kRefusing);
  const struct {
    const char* server;
    int port;
    TextValue errorText;
  } cases[] = {
      {"127.0.0.1", closed.Port(), Gbk(u8"连接指定SMTP邮件服务器“127.0.0.1”失败!")},
      {"nonexistent.invalid", 25, Gbk(u8"连接指定SMTP邮件服务器“nonexistent.invalid”失败!")},
      // The server text goes into the message as it is, percent signs and all.
      {"%s%n.invalid", 25, Gbk(u8"连接指定SMTP邮件服务器“%s%n.invalid”失败!")},
  };
  // Each case uses a new session, so no error text or open channel carries over from the case
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    SmtpSession session;
    EXPECT_FALSE(session.Connect(c.server, c.port, "tester", "pw", kTimeoutMs));
    EXPECT_EQ(session.lastErrorText, c.errorText);
    EXPECT_FALSE(session.connected);
    EXPECT_FALSE(session.channel.IsOpen());
  }
}

// ConnectSmtpServer works on the single ProcessSession, whose timeoutMs can be read after the call
// returns. Any timeout below 1 becomes 1: 0 and -5 both give 1, while 700 stays 700.
TEST(ConnectSmtpServerTest, UsesTheProcessSessionWithATimeOutOfAtLeastOne) {
  const LoopbackListener closed(LoopbackListener::kRefusing);
  const int port = closed.Port();
  const struct {
    int given;
    std::uint32_t used;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {700, 700}};
  for (const auto& c : cases) {
    EXPECT_FALSE(smtp::ConnectSmtpServer("127.0.0.1", port, "", "", c.given).open);
    EXPECT_EQ(smtp::ProcessSession().timeoutMs, c.used) << c.given;
  }
  // With no credentials and no timeout given, the call falls back to a 2000 ms timeout. The
  // failure still writes the connect message into the shared session.
  EXPECT_FALSE(smtp::ConnectSmtpServer("127.0.0.1", port).open);
  EXPECT_EQ(smtp::ProcessSession().timeoutMs, 2000u);
  EXPECT_EQ(smtp::ProcessSession().lastErrorText, Gbk(u8"连接指定SMTP邮件服务器“127.0.0.1”失败!"));
}

// The process session stays connected after ConnectSmtpServer returns, so the test closes it
// itself. Its QUIT then completes the script.
TEST(ConnectSmtpServerTest, OpensTheProcessSession) {
  ScriptedServer server(Opened().Reply(kBye));
  ASSERT_TRUE(smtp::ConnectSmtpServer("127.0.0.1", server.Port(), "", "", kTimeoutMs).open);
  EXPECT_TRUE(smtp::ProcessSession().connected);
  smtp::ProcessSession().Disconnect();
  EXPECT_EQ(server.Received(0), WithHost("HELO {host}\r\nQUIT\r\n"));
  EXPECT_TRUE(server.ScriptFinished());
}

// The session leaves scope at the closing brace without any Disconnect call. The server still
// receives QUIT, so destroying an open session ends the dialogue.
TEST(SessionTeardownTest, AnOpenSessionSaysQuitWhenItEnds) {
  ScriptedServer server(Opened().Reply(kBye));
  {
    SmtpSession session;
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "", "", kTimeoutMs));
  }
  EXPECT_EQ(server.Received(0), WithHost("HELO {host}\r\nQUIT\r\n"));
  EXPECT_TRUE(server.ScriptFinished());
}

}  // namespace
