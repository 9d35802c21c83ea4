// Network faults and hostile servers, one table: a scripted server fails the
// session at one point of the connect or of the send. For each case the
// session leaves the text the user is shown (the window shows "连接失败 请检查！"
// for every failed connect, and a failed send's text behind "发送失败："), the
// process survives (no crash, no SIGPIPE), a failed connect leaves the session
// closed and a failed send leaves it open (unless the server's replies no
// longer add up, which ends it), the next send on the same session
// fails cleanly at once, and a connect to a sound server afterwards sends a
// mail as usual.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gbk_text.h"
#include "loopback_ports.h"
#include "plain_text_agreed.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "smtp_session.h"

namespace {

using test_support::Accept;
using test_support::Gbk;
using test_support::Greeting;
using test_support::kBye;
using test_support::LoopbackListener;
using test_support::Opened;
using test_support::Script;
using test_support::ScriptedServer;
using test_support::StalledListener;

constexpr std::uint32_t kTimeoutMs = 300;
const TextValue kHost = "127.0.0.1";
const TextValue kUser = "me";
const TextValue kPassword = "pw";
constexpr char kSender[] = "me@fault.test";
constexpr char kRecipient[] = "you@fault.test";

// The transport's own texts.
const TextValue kSilence = Gbk(u8"接收数据超时!");
const TextValue kNetwork = Gbk(u8"网络出错!");
const TextValue kSendFailed = Gbk(u8"发送数据失败!");
const TextValue kBodyFailed = Gbk(u8"发送邮件内容失败!");
const TextValue kNotConnected = Gbk(u8"未连接到SMTP服务器!");
const TextValue kConnectFailed = Gbk(u8"连接指定SMTP邮件服务器“127.0.0.1”失败!");
const TextValue kLoginFailed = Gbk(u8"登录指定SMTP邮件服务器“127.0.0.1”失败!");

// --- the scripts, up to the point where each fault strikes ---

// EHLO offering AUTH LOGIN; the next line the server awaits is AUTH LOGIN.
Script UpToAuth() { return Greeting().Reply("250-fault.test\r\n250 AUTH LOGIN\r\n").AwaitLine(); }
// Connected with HELO (no login); the next line awaited is MAIL FROM.
Script UpToMail() { return Opened().AwaitLine(); }
Script UpToRcpt() { return UpToMail().Send("250 sender ok\r\n").AwaitLine(); }
Script UpToData() { return UpToRcpt().Send("250 recipient ok\r\n").AwaitLine(); }
// 354 sent and the first header line taken; the body is still coming.
Script InBody() { return UpToData().Send("354 go ahead\r\n").AwaitLine(); }
Script AfterDot() { return UpToData().Send("354 go ahead\r\n").AwaitData(); }

Script Drip(Script script, std::string_view bytes) {
  for (const char byte : bytes) script.Send(std::string(1, byte)).Pause(200);
  return script;
}

// A sound session that takes this many mails.
Script Reopened(int mails) {
  Script script = Opened();
  for (int i = 0; i < mails; ++i) script = Accept(std::move(script));
  return script;
}

Script HugeGreeting() {
  std::string reply;
  while (reply.size() < (2u << 20)) reply += "220-" + std::string(120, 'x') + "\r\n";
  return Script().Send(reply + "220 end\r\n").AwaitLine();
}

enum class Target { kScripted, kRefused, kStalled };
enum class Stage { kConnect, kSend };

struct FaultCase {
  const char* name;
  Target target;
  Stage stage;          // the connect fails, or the connect works and the send fails
  bool login;           // user and password given: EHLO and AUTH
  std::size_t bodyBytes;
  std::function<Script()> script;
  bool connectResult;
  std::vector<TextValue> texts;   // lastErrorText after the connect, or the send's result
  std::vector<TextValue> nextSend;  // the send after that, on the same session
  std::string recorded;             // what the client sent, when it is known to the byte
  // The mails that go out on a session opened anew after the send's fault.
  int mailsOnANewSession = 0;
  // The client gives up before the server's script is done, so it cannot be
  // used to its end.
  bool clientLeavesFirst = false;
  // The bound of a command's reply, longer than the clean-up's kTimeoutMs
  // where a case needs the two apart; and, when not 0, the time within which
  // the connect must have failed.
  std::uint32_t replyMs = kTimeoutMs;
  std::uint32_t failsWithinMs = 0;
  // The send's fault leaves the session in a state unknown: it is ended.
  bool sendEndsSession = false;
};

Script None() { return {}; }

// A send finds a session that the server has closed before MAIL FROM is
// accepted, and opens it again: the mail goes out on the next connection.
const std::vector<TextValue> kSent = {""};

// Where a close crosses the client's next write, whether that write still
// goes out (and its reply read ends at the close or the reset that answers
// it) or fails at once is a race on the network; such cases list each text.
const FaultCase kCases[] = {
    {"ConnectionRefused", Target::kRefused, Stage::kConnect, true, 0, None, false, {kConnectFailed},
     {kNotConnected}, ""},
    {"ListenerNeverAccepts", Target::kStalled, Stage::kConnect, true, 0, None, false,
     {kConnectFailed}, {kNotConnected}, ""},
    // QUIT is owed once the TCP connection stands, greeting or not.
    {"GreetingNeverSent", Target::kScripted, Stage::kConnect, true, 0,
     [] { return Script().AwaitLine().Close(); }, false, {kSilence}, {kNotConnected}, "QUIT\r\n"},
    {"CloseAfterConnect", Target::kScripted, Stage::kConnect, true, 0, [] { return Script().Close(); },
     false, {kSilence}, {kNotConnected}, ""},
    // The reset can arrive before the connect has been seen to complete.
    {"ResetAfterConnect", Target::kScripted, Stage::kConnect, true, 0, [] { return Script().Reset(); },
     false, {kNetwork, kConnectFailed}, {kNotConnected}, ""},
    // EHLO not answered is not EHLO refused: no HELO follows.
    {"CloseAfterEhlo", Target::kScripted, Stage::kConnect, true, 0,
     [] { return Greeting().AwaitLine().Close(); }, false, {kLoginFailed}, {kNotConnected}, ""},
    {"ResetAfterEhlo", Target::kScripted, Stage::kConnect, true, 0,
     [] { return Greeting().AwaitLine().Reset(); }, false, {kLoginFailed}, {kNotConnected}, ""},
    // A line that never ends, a byte every 200 ms: the EHLO wait ends at its
    // bound, and the QUIT after it at the clean-up's, however the drip goes on.
    {"DrippingEhlo", Target::kScripted, Stage::kConnect, true, 0,
     [] { return Drip(Greeting().AwaitLine(), "250-" + std::string(16, 'x')).Close(); }, false,
     {kLoginFailed}, {kNotConnected}, "", 0, true, 900, 900 + kTimeoutMs + 250},
    {"CloseDuringAuth", Target::kScripted, Stage::kConnect, true, 0, [] { return UpToAuth().Close(); },
     false, {kLoginFailed}, {kNotConnected}, ""},
    {"ResetDuringAuth", Target::kScripted, Stage::kConnect, true, 0, [] { return UpToAuth().Reset(); },
     false, {kLoginFailed}, {kNotConnected}, ""},
    // One byte every 200 ms cannot hold a read bounded at 300 ms in all: it
    // ends with the bytes that came in time.
    {"SlowDrip", Target::kScripted, Stage::kConnect, false, 0,
     [] { return Drip(Script(), "220 slow").Send("\r\n").AwaitLine().Close(); }, false,
     {"2", "22"}, {kNotConnected}, "", 0, true},
    {"TwoMebibyteReply", Target::kScripted, Stage::kConnect, false, 0, HugeGreeting, false, {kNetwork},
     {kNotConnected}, ""},
    // The reply's text ends at its NUL, so it never completes.
    {"NulByteInTheGreeting", Target::kScripted, Stage::kConnect, false, 0,
     [] { return Script().Send(std::string("220 ready\0 more\r\n", 18)).AwaitLine().Close(); }, false,
     {"220 ready"}, {kNotConnected}, "QUIT\r\n"},
    // A last line may end right after its code: EHLO is answered, and
    // without an AUTH line the session opens without HELO.
    {"BareCodeEndsTheEhloReply", Target::kScripted, Stage::kConnect, true, 0,
     [] { return Greeting().Reply("250-fault.test\r\n250\r\n"); }, true, {"fault.test"}, {}, ""},
    // Replies that come together are one reply, with the code of the last.
    {"GreetingAndMoreInOneSegment", Target::kScripted, Stage::kConnect, false, 0,
     [] { return Script().Send("220 ready\r\n250 early\r\n").AwaitLine().Close(); }, false, {"early"},
     {kNotConnected}, "QUIT\r\n"},
    {"GreetingIs421", Target::kScripted, Stage::kConnect, false, 0,
     [] { return Script().Send("421 busy\r\n").AwaitLine().Close(); }, false, {"busy"},
     {kNotConnected}, "QUIT\r\n"},
    {"EhloAndHeloAnswered421", Target::kScripted, Stage::kConnect, true, 0,
     [] { return Greeting().Reply("421 closing\r\n").Reply("421 closing\r\n").Close(); }, false,
     {"closing"}, {kNotConnected}, ""},
    {"AuthAnswered421", Target::kScripted, Stage::kConnect, true, 0,
     [] { return UpToAuth().Send("421 closing\r\n").Close(); }, false, {kLoginFailed}, {kNotConnected},
     ""},

    // A server that closed the session at MAIL FROM or before gets the mail
    // on a new session; one that failed a later step has the send fail, and
    // the next send opens the session anew.
    {"CloseAfterMail", Target::kScripted, Stage::kSend, false, 100, [] { return UpToMail().Close(); },
     true, kSent, kSent, "", 2},
    {"ResetAfterMail", Target::kScripted, Stage::kSend, false, 100, [] { return UpToMail().Reset(); },
     true, kSent, kSent, "", 2},
    {"CloseAfterRcpt", Target::kScripted, Stage::kSend, false, 100, [] { return UpToRcpt().Close(); },
     true, {kSilence}, kSent, "", 1},
    {"ResetAfterRcpt", Target::kScripted, Stage::kSend, false, 100, [] { return UpToRcpt().Reset(); },
     true, {kNetwork}, kSent, "", 1},
    // The server stops reading, so the 5 MB body is still being handed over
    // when the connection goes (a close with unread bytes resets it too).
    {"CloseInTheBody", Target::kScripted, Stage::kSend, false, 5u << 20,
     [] { return InBody().Pause(200).Close(); }, true, {kBodyFailed}, kSent, "", 1},
    {"ResetInTheBody", Target::kScripted, Stage::kSend, false, 5u << 20,
     [] { return InBody().Pause(200).Reset(); }, true, {kBodyFailed}, kSent, "", 1},
    {"CloseAfterEndOfData", Target::kScripted, Stage::kSend, false, 100,
     [] { return AfterDot().Close(); }, true, {kSilence}, kSent, "", 1},
    {"ResetAfterEndOfData", Target::kScripted, Stage::kSend, false, 100,
     [] { return AfterDot().Reset(); }, true, {kNetwork}, kSent, "", 1},
    {"MailAnswered421", Target::kScripted, Stage::kSend, false, 100,
     [] { return UpToMail().Send("421 closing\r\n").Close(); }, true, kSent, kSent, "", 2},
    // The server closed the idle session and said so before the send began.
    {"IdleSessionClosedWith421", Target::kScripted, Stage::kSend, false, 100,
     [] { return Opened().Pause(50).Send("421 idle too long\r\n").Close(); }, true,
     kSent, kSent, "", 2},
    {"RcptAnswered421", Target::kScripted, Stage::kSend, false, 100,
     [] { return UpToRcpt().Send("421 closing\r\n").Close(); }, true, {"closing"}, kSent, "", 1},
    {"DataAnswered421", Target::kScripted, Stage::kSend, false, 100,
     [] { return UpToData().Send("421 closing\r\n").Close(); }, true, {"closing"}, kSent, "", 1},
    {"EndOfDataAnswered421", Target::kScripted, Stage::kSend, false, 100,
     [] { return AfterDot().Send("421 closing\r\n").Close(); }, true, {"closing"}, kSent, "", 1},
    // A reply with a NUL never completes: it is owed still when the read
    // ends, so the session ends, and the next send opens a new one.
    {"NulByteInTheMailReply", Target::kScripted, Stage::kSend, false, 100,
     [] { return Opened().Reply(std::string("250 o\0k\r\n", 9)); }, true, {"250 o"}, kSent, "", 1,
     false, kTimeoutMs, 0, true},
    // Two replies to one command: the dialogue's state is unknown.
    {"TwoRepliesInOneSegment", Target::kScripted, Stage::kSend, false, 100,
     [] { return UpToMail().Send("250 sender ok\r\n250 early\r\n"); }, true, {Gbk(u8"服务器应答错误!")},
     kSent, "", 1, false, kTimeoutMs, 0, true},
};

std::atomic<int> brokenPipes = 0;

class FaultInjectionTest : public testing::TestWithParam<FaultCase> {
 protected:
  // A SIGPIPE is counted instead of ending the test program.
  FaultInjectionTest() {
    struct sigaction counting {};
    counting.sa_handler = [](int) { ++brokenPipes; };
    sigaction(SIGPIPE, &counting, &saved_);
    brokenPipes = 0;
  }
  ~FaultInjectionTest() override { sigaction(SIGPIPE, &saved_, nullptr); }

  struct sigaction saved_ {};
};

std::string Quoted(const std::vector<TextValue>& texts) {
  std::string out;
  for (const TextValue& text : texts) out += "\"" + text + "\" ";
  return out;
}

TEST_P(FaultInjectionTest, FailsCleanlyAndTheNextSessionWorks) {
  const FaultCase& c = GetParam();
  smtp::SmtpSession session;
  session.bounds = {c.replyMs, kTimeoutMs};
  const TextValue user = c.login ? kUser : TextValue();
  const TextValue password = c.login ? kPassword : TextValue();
  {
    std::optional<ScriptedServer> server;
    std::optional<StalledListener> stalled;
    std::optional<LoopbackListener> refusing;
    int port = 0;
    switch (c.target) {
      case Target::kScripted:
        // A send's failure may be followed by a session opened anew, which
        // takes the mails that come then.
        port = (c.mailsOnANewSession > 0
                    ? server.emplace(std::vector<Script>{c.script(), Reopened(c.mailsOnANewSession)})
                    : server.emplace(c.script()))
                   .Port();
        break;
      case Target::kRefused:
        port = refusing.emplace(LoopbackListener::kRefusing).Port();
        break;
      case Target::kStalled:
        port = stalled.emplace().Port();
        break;
    }
    ASSERT_NE(port, 0);

    const auto start = std::chrono::steady_clock::now();
    const bool connected =
        session.Connect(kHost, port, user, password, kTimeoutMs, test_support::PlainTextAgreed(kHost, port));
    EXPECT_EQ(connected, c.connectResult);
    if (c.failsWithinMs != 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.failsWithinMs));
    }
    TextValue text = session.lastErrorText;
    if (c.stage == Stage::kSend && connected) {
      text = session.SendMail("fault", std::string(c.bodyBytes, 'b'), kRecipient, {}, {}, kSender,
                              std::nullopt);
    }
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), text), c.texts.end())
        << "got \"" << text << "\", expected one of " << Quoted(c.texts);
    // A failed connect closes the session; a failed send leaves it open.
    EXPECT_EQ(session.connected, c.connectResult && !c.sendEndsSession);
    EXPECT_EQ(session.channel.IsOpen(), c.connectResult && !c.sendEndsSession);
    EXPECT_TRUE(session.message.to.empty() && session.message.body.empty());

    if (!c.nextSend.empty()) {
      const TextValue next =
          session.SendMail("next", "body", kRecipient, {}, {}, kSender, std::nullopt);
      EXPECT_NE(std::find(c.nextSend.begin(), c.nextSend.end(), next), c.nextSend.end())
          << "next send: got \"" << next << "\", expected one of " << Quoted(c.nextSend);
    }
    session.Disconnect();
    if (server) {
      if (!c.recorded.empty()) {
        EXPECT_EQ(server->Received(), c.recorded);
      }
      EXPECT_EQ(server->Connections(), c.mailsOnANewSession > 0 ? 2u : 1u);
      if (!c.clientLeavesFirst) {
        EXPECT_TRUE(server->ScriptFinished());
      }
    }
  }

  // A sound server afterwards: connect, send, QUIT.
  ScriptedServer good(Accept(Opened()).Reply(kBye));
  ASSERT_TRUE(session.Connect(kHost, good.Port(), {}, {}, kTimeoutMs)) << session.lastErrorText;
  EXPECT_EQ(session.SendMail("again", "body", kRecipient, {}, {}, kSender, std::nullopt), "");
  session.Disconnect();
  const std::string received = good.Received();
  EXPECT_TRUE(received.starts_with("HELO ")) << received;
  EXPECT_NE(received.find("\r\nMAIL FROM:<me@fault.test>\r\nRCPT TO:<you@fault.test>\r\nDATA\r\n"),
            std::string::npos)
      << received;
  EXPECT_TRUE(received.ends_with("\r\n.\r\nQUIT\r\n")) << received;
  EXPECT_TRUE(good.ScriptFinished());
  EXPECT_EQ(brokenPipes, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjectionTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
