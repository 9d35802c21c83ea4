// The envelope against servers that offer PIPELINING (RFC 2920): MAIL FROM
// and the RCPT TO lines go out together, their replies are read in order, and
// nothing follows a refusal but RSET; without the offer, one command awaits
// one reply.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gbk_text.h"
#include "plain_text_agreed.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "smtp_session.h"
#include "test_certificates.h"

namespace {

using smtp::SmtpSession;
using test_support::Greeting;
using test_support::kBye;
using test_support::Script;
using test_support::ScriptedServer;

constexpr std::uint32_t kTimeoutMs = 500;
// Three recipients: MAIL FROM and three RCPT TO make a flight of four.
constexpr const char* kTo = "a@x.test,b@x.test";
constexpr const char* kBcc = "c@x.test";
constexpr const char* kEnvelope =
    "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nRCPT TO:<c@x.test>\r\n";

// EHLO answered with PIPELINING and no AUTH: the session opens without login.
Script Pipelining() { return Greeting().Reply("250-pipe.test\r\n250 PIPELINING\r\n"); }

// The server reads the whole flight before it answers any of it: a client
// that waits for a reply before its next command never gets one.
Script Flight(Script script) { return script.AwaitLine().AwaitLine().AwaitLine().AwaitLine(); }

Script Delivered(Script script) {
  return script.Reply("354 go ahead\r\n").AwaitData().Send("250 queued\r\n").Reply(kBye);
}

Script AllAccepted(Script script) {
  return Delivered(Flight(std::move(script)).Send("250 sender ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n"));
}

// The last reply of the flight comes late: a client that said RSET without
// waiting for it would read it as the RSET's reply.
Script Refused(const char* firstReplies, const char* lastReply) {
  return Flight(Pipelining()).Send(firstReplies).Pause(100).Send(lastReply).Reply("250 reset\r\n").Reply(kBye);
}

struct PipelineCase {
  const char* name;
  std::vector<Script> connections;
  TextValue result;
  int replyCode;
  std::vector<TextValue> lastReply;  // replyKeywords after the send
  std::vector<std::string> sent;     // each connection's lines after its last EHLO
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

const std::string kDelivered = std::string(kEnvelope) + "DATA\r\n<content>QUIT\r\n";
const std::string kReset = std::string(kEnvelope) + "RSET\r\nQUIT\r\n";

const PipelineCase kCases[] = {
    {"AllAccepted", {AllAccepted(Pipelining())}, "", 250, {"queued"}, {kDelivered}},
    {"RecipientRefusedInTheMiddle",
     {Refused("250 sender ok\r\n250 ok\r\n550 no such user\r\n", "250 ok\r\n")},
     "no such user",
     550,
     {"reset"},
     {kReset}},
    {"SenderRefused",
     {Refused("553 sender denied\r\n503 sender first\r\n503 sender first\r\n", "503 sender first\r\n")},
     "sender denied",
     553,
     {"reset"},
     {kReset}},
    // Nothing is accepted before the end of the data: a session closed in the
    // flight takes the mail anew, on one new session at most.
    {"ClosingReplyInTheFlight",
     {Flight(Pipelining()).Send("250 sender ok\r\n421 closing\r\n").Close(), AllAccepted(Pipelining())},
     "",
     250,
     {"queued"},
     {kEnvelope, kDelivered}},
    {"CloseInTheFlight",
     {Flight(Pipelining()).Send("250 sender ok\r\n250 ok\r\n").Close(), AllAccepted(Pipelining())},
     "",
     250,
     {"queued"},
     {kEnvelope, kDelivered}},
    {"ResetInTheFlight",
     {Flight(Pipelining()).Send("250 sender ok\r\n").Reset(), AllAccepted(Pipelining())},
     "",
     250,
     {"queued"},
     {kEnvelope, kDelivered}},
    // A 421 where no reply is owed is the server ending the session too:
    // the next command's reply, as ever. (This one leaves RSET unanswered.)
    {"ClosingReplyAfterTheFlight",
     {Flight(Pipelining()).Send("250 sender ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n421 closing\r\n")},
     "closing",
     421,
     {},
     {std::string(kEnvelope) + "DATA\r\nRSET\r\nQUIT\r\n"}},
    {"ClosedAgainOnTheNewSession",
     {Flight(Pipelining()).Send("421 closing\r\n").Close(),
      Flight(Pipelining()).Send("250 sender ok\r\n421 closing\r\n").Close()},
     "closing",
     421,
     {},
     {kEnvelope, kEnvelope}},
    // Only the EHLO reply inside TLS counts (RFC 3207, 4.2).
    {"PipeliningInsideTls",
     {AllAccepted(Greeting()
                      .Reply("250-pipe.test\r\n250 STARTTLS\r\n")
                      .Reply("220 go ahead\r\n")
                      .StartTls()
                      .Reply("250-pipe.test\r\n250 PIPELINING\r\n"))},
     "",
     250,
     {"queued"},
     {kDelivered}},
    // Without the offer a refused MAIL FROM is the last command before RSET.
    {"PipeliningOnlyBeforeTls",
     {Greeting()
          .Reply("250-pipe.test\r\n250-PIPELINING\r\n250 STARTTLS\r\n")
          .Reply("220 go ahead\r\n")
          .StartTls()
          .Reply("250 pipe.test\r\n")
          .Reply("553 sender denied\r\n")
          .Reply("250 reset\r\n")
          .Reply(kBye)},
     "sender denied",
     553,
     {"reset"},
     {"MAIL FROM:<me@x.test>\r\nRSET\r\nQUIT\r\n"}},
};

// The client's bytes after its last EHLO line, the mail's content (from
// the line after DATA to the end of data) written as "<content>".
std::string Transcript(const std::string& received) {
  const std::size_t ehlo = received.rfind("EHLO ");
  std::string lines = received.substr(received.find("\r\n", ehlo) + 2);
  const std::size_t data = lines.find("DATA\r\n");
  const std::size_t end = lines.find("\r\n.\r\n");
  if (data != std::string::npos && end != std::string::npos) {
    lines.replace(data + 6, end + 5 - (data + 6), "<content>");
  }
  return lines;
}

class PipelineTest : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, SendsTheEnvelopeInOneFlightAndReadsEveryReply) {
  const PipelineCase& c = GetParam();
  // The rows over STARTTLS: the client trusts the test CA alone.
  setenv("SSL_CERT_FILE", test_support::TestCertificates::Shared().CaFile().c_str(), 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  ScriptedServer server(c.connections, test_support::TestCertificates::Shared().Server(
                                           test_support::ServerCertificate::kGood));
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kTimeoutMs,
                              test_support::PlainTextAgreed("127.0.0.1", server.Port())))
      << session.lastErrorText;
  EXPECT_EQ(session.SendMail("s", "b", kTo, "", kBcc, "me@x.test"), c.result);
  EXPECT_EQ(session.lastReplyCode, c.replyCode);
  EXPECT_EQ(session.replyKeywords, c.lastReply);
  session.Disconnect();
  ASSERT_EQ(server.Connections(), c.sent.size());
  for (std::size_t i = 0; i < c.sent.size(); ++i) {
    EXPECT_EQ(Transcript(server.Received(i)), c.sent[i]) << "connection " << i;
  }
  EXPECT_TRUE(server.ScriptFinished());
}

INSTANTIATE_TEST_SUITE_P(Envelopes, PipelineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that sends a reply no command is owed has lost count, or is
// made to: whatever it says later may answer another command. The mail
// fails with one text, nothing of its content goes out, the session ends,
// and the next send opens a new one that delivers the mail once.
struct UnownedReplyCase {
  const char* name;
  Script first;      // the session that sends a reply too many
  std::string sent;  // what the client said on it after EHLO
};

void PrintTo(const UnownedReplyCase& c, std::ostream* os) { *os << c.name; }

// EHLO answered without PIPELINING: one command awaits one reply.
Script OneByOne() { return Greeting().Reply("250 plain.test\r\n"); }

// The replies to the envelope, one command at a time.
Script EachAnswered(Script script) {
  return script.Reply("250 sender ok\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
}

const std::string kDataThenQuit = std::string(kEnvelope) + "DATA\r\nQUIT\r\n";

const UnownedReplyCase kUnownedCases[] = {
    {"PipelinedExtraAfterSender",
     Pipelining().AwaitLine().Send("250 sender ok\r\n250 sender ok\r\n").AwaitLine().AwaitLine().AwaitLine()
         .Send("250 ok\r\n250 ok\r\n250 ok\r\n"),
     std::string(kEnvelope) + "QUIT\r\n"},
    {"PipelinedExtraAfterLastRecipient",
     Flight(Pipelining()).Send("250 sender ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n"),
     std::string(kEnvelope) + "QUIT\r\n"},
    // The sender answered twice and the last recipient's refusal held back
    // to go with the 354: read one place too early, it would pass for a
    // mail accepted.
    {"PipelinedRefusalWithThe354",
     Flight(Pipelining())
         .Send("250 sender ok\r\n250 sender ok\r\n250 ok\r\n250 ok\r\n")
         .AwaitLine()
         .Send("550 no such user\r\n354 go ahead\r\n"),
     kDataThenQuit},
    {"PipelinedExtraAfterThe354",
     Flight(Pipelining())
         .Send("250 sender ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n")
         .Reply("354 go ahead\r\n250 ok\r\n"),
     kDataThenQuit},
    {"ExtraAfterSender", OneByOne().Reply("250 sender ok\r\n250 sender ok\r\n"),
     "MAIL FROM:<me@x.test>\r\nQUIT\r\n"},
    {"ExtraAfterLastRecipient",
     OneByOne().Reply("250 sender ok\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n250 ok\r\n"),
     std::string(kEnvelope) + "QUIT\r\n"},
    {"RefusalWithThe354", EachAnswered(OneByOne()).Reply("550 no such user\r\n354 go ahead\r\n"), kDataThenQuit},
    {"ExtraAfterThe354", EachAnswered(OneByOne()).Reply("354 go ahead\r\n250 ok\r\n"), kDataThenQuit},
    // The end of the data is judged by its first reply too: not a success.
    {"RefusalAndAcceptanceAtTheEndOfData",
     EachAnswered(OneByOne()).Reply("354 go ahead\r\n").AwaitData().Send("550 rejected\r\n250 queued\r\n"),
     std::string(kEnvelope) + "DATA\r\n<content>QUIT\r\n"},
};

class UnownedReplyTest : public ::testing::TestWithParam<UnownedReplyCase> {};

TEST_P(UnownedReplyTest, FailsTheMailAndTheNextSendDeliversItOnANewSession) {
  const UnownedReplyCase& c = GetParam();
  const bool pipelined = std::string_view(c.name).starts_with("Pipelined");
  ScriptedServer server({c.first, pipelined ? AllAccepted(Pipelining()) : Delivered(EachAnswered(OneByOne()))});
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kTimeoutMs))
      << session.lastErrorText;
  EXPECT_EQ(session.SendMail("s", "b", kTo, "", kBcc, "me@x.test"), test_support::Gbk(u8"服务器应答错误!"));
  EXPECT_FALSE(session.connected);
  EXPECT_EQ(session.SendMail("s", "b", kTo, "", kBcc, "me@x.test"), "");
  session.Disconnect();
  ASSERT_EQ(server.Connections(), 2u);
  EXPECT_EQ(Transcript(server.Received(0)), c.sent);
  EXPECT_EQ(Transcript(server.Received(1)), kDelivered);
  EXPECT_TRUE(server.ScriptFinished());
}

INSTANTIATE_TEST_SUITE_P(Replies, UnownedReplyTest, ::testing::ValuesIn(kUnownedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply after the one that accepted the mail: the mail stands, and the
// next one goes out on a new session.
TEST(UnownedReplyBetweenMailsTest, NextMailGoesOutOnANewSession) {
  ScriptedServer server(
      {EachAnswered(OneByOne()).Reply("354 go ahead\r\n").AwaitData().Send("250 queued\r\n250 ok\r\n"),
       Delivered(EachAnswered(OneByOne()))});
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kTimeoutMs)) << session.lastErrorText;
  EXPECT_EQ(session.SendMail("s", "b", kTo, "", kBcc, "me@x.test"), "");
  EXPECT_EQ(session.SendMail("s", "b", kTo, "", kBcc, "me@x.test"), "");
  session.Disconnect();
  ASSERT_EQ(server.Connections(), 2u);
  EXPECT_EQ(Transcript(server.Received(0)), kDelivered);
  EXPECT_EQ(Transcript(server.Received(1)), kDelivered);
  EXPECT_TRUE(server.ScriptFinished());
}

// A refusal with a hundred replies still owed, each of which comes well
// within a command's bound but all of which together would take ten
// seconds: reading them and RSET take the clean-up bound at most, and the
// session that cannot finish in it ends.
TEST(PipelineCleanUpTest, OwedRepliesAndRsetTakeTheCleanUpBoundInAll) {
  constexpr int kRecipients = 100;
  constexpr std::uint32_t kCleanUpMs = 300;
  Script script = Pipelining();
  std::string to;
  for (int i = 0; i <= kRecipients; ++i) {
    script.AwaitLine();
    if (i > 0) to += "r" + std::to_string(i) + "@x.test,";
  }
  script.Send("553 sender denied\r\n");
  for (int i = 0; i < kRecipients; ++i) script.Pause(100).Send("503 sender first\r\n");
  ScriptedServer server(std::move(script));
  SmtpSession session;
  session.bounds = {2000, 2000};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kCleanUpMs)) << session.lastErrorText;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.SendMail("s", "b", to, "", "", "me@x.test"), "sender denied");
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(spent, std::chrono::milliseconds(kCleanUpMs + 500));
  EXPECT_EQ(session.lastReplyCode, 553);
  EXPECT_FALSE(session.connected);
  EXPECT_FALSE(session.channel.IsOpen());
  EXPECT_EQ(server.Received(0).find("RSET"), std::string::npos);
}

// Eight thousand recipients of addresses as long as a path allows (2 MB of
// commands) and a server that answers each line as soon as it has read it,
// with replies far longer than the commands: the client reads while the
// server writes, so neither waits on the other and the mail goes out well
// within the bounds.
TEST(PipelineLargeTest, ThousandsOfRecipientsWithoutDeadlock) {
  constexpr int kRecipients = 8000;
  const std::string longReply = "250-" + std::string(4000, 'x') + "\r\n250 ok\r\n";
  Script script = Pipelining();
  std::string to;
  for (int i = 0; i <= kRecipients; ++i) {
    script.Reply(longReply);
    if (i > 0) to += "r" + std::to_string(i) + "@" + std::string(240, 'd') + ".test,";
  }
  ScriptedServer server(Delivered(std::move(script)));
  SmtpSession session;
  session.bounds = {3000, 3000};
  session.channel.sendStallMs = 3000;
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kTimeoutMs,
                              test_support::PlainTextAgreed("127.0.0.1", server.Port())))
      << session.lastErrorText;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.SendMail("s", "b", to, "", "", "me@x.test"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  session.Disconnect();
  EXPECT_TRUE(server.ScriptFinished());
}

}  // namespace
