// The content against servers that offer CHUNKING (RFC 3030): once the whole
// envelope is accepted, "BDAT <size> LAST" and the content go out together
// and one reply ends the mail; without the offer, DATA as before.
#include <gtest/gtest.h>

#include <charconv>
#include <ostream>
#include <string>
#include <vector>

#include "base64.h"
#include "gbk_text.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "smtp_session.h"

namespace {

using smtp::SmtpSession;
using test_support::Greeting;
using test_support::kBye;
using test_support::Script;
using test_support::ScriptedServer;

constexpr std::uint32_t kTimeoutMs = 500;
constexpr const char* kTo = "a@x.test,b@x.test";
constexpr const char* kEnvelope = "MAIL FROM:<me@x.test>\r\nRCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\n";
constexpr const char* kEnvelopeReplies = "250 sender ok\r\n250 ok\r\n250 ok\r\n";

Script Ehlo(const char* extensions) {
  return Greeting().Reply(std::string("250-chunk.test\r\n") + extensions);
}
Script Chunking() { return Ehlo("250-PIPELINING\r\n250 CHUNKING\r\n"); }
// The server reads the whole envelope before it answers any of it.
Script Flight(Script script) { return script.AwaitLine().AwaitLine().AwaitLine(); }

// The client's bytes after its EHLO line, with the content written as
// "<content>": after BDAT, exactly as many bytes as the line announces, and
// after DATA, everything up to the end of data.
std::string Transcript(const std::string& received) {
  std::string lines = received.substr(received.find("\r\n", received.find("EHLO ")) + 2);
  if (const std::size_t bdat = lines.find("BDAT "); bdat != std::string::npos) {
    std::size_t size = 0;
    const char* digits = lines.data() + bdat + 5;
    const auto [end, error] = std::from_chars(digits, lines.data() + lines.size(), size);
    const std::size_t content = lines.find("\r\n", bdat) + 2;
    if (error != std::errc() || content + size > lines.size()) return lines;
    lines.replace(content, size, "<content>");
    lines.replace(bdat + 5, static_cast<std::size_t>(end - digits), "<n>");
  } else if (const std::size_t data = lines.find("DATA\r\n"); data != std::string::npos) {
    const std::size_t end = lines.find("\r\n.\r\n");
    if (end != std::string::npos) lines.replace(data + 6, end + 5 - (data + 6), "<content>");
  }
  return lines;
}

struct ChunkCase {
  const char* name;
  Script script;
  TextValue result;
  int replyCode;
  std::vector<TextValue> lastReply;  // replyKeywords after the send
  std::string sent;                  // Transcript of the connection
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

const std::string kChunkSent = std::string(kEnvelope) + "BDAT <n> LAST\r\n<content>QUIT\r\n";

const ChunkCase kCases[] = {
    // One reply ends the mail: no 354, no end-of-data line.
    {"AllAccepted",
     Flight(Chunking()).Send(kEnvelopeReplies).AwaitChunk().Send("250 queued\r\n").Reply(kBye),
     "",
     250,
     {"queued"},
     kChunkSent},
    // A refused recipient: RSET, and no content at all.
    {"RecipientRefused",
     Flight(Chunking()).Send("250 sender ok\r\n550 no such user\r\n250 ok\r\n").Reply("250 reset\r\n").Reply(kBye),
     "no such user",
     550,
     {"reset"},
     std::string(kEnvelope) + "RSET\r\nQUIT\r\n"},
    {"ChunkRefused",
     Flight(Chunking())
         .Send(kEnvelopeReplies)
         .AwaitChunk()
         .Send("554 5.7.1 content rejected\r\n")
         .Reply("250 reset\r\n")
         .Reply(kBye),
     "5.7.1 content rejected",
     554,
     {"reset"},
     std::string(kEnvelope) + "BDAT <n> LAST\r\n<content>RSET\r\nQUIT\r\n"},
    // Without the offer the server gets DATA as it always did.
    {"PipeliningOnly",
     Flight(Ehlo("250 PIPELINING\r\n"))
         .Send(kEnvelopeReplies)
         .Reply("354 go ahead\r\n")
         .AwaitData()
         .Send("250 queued\r\n")
         .Reply(kBye),
     "",
     250,
     {"queued"},
     std::string(kEnvelope) + "DATA\r\n<content>QUIT\r\n"},
};

class ChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTest, SendsTheContentAsOneChunkWhereOffered) {
  const ChunkCase& c = GetParam();
  ScriptedServer server(c.script);
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kTimeoutMs))
      << session.lastErrorText;
  EXPECT_EQ(session.SendMail("s", "b", kTo, "", "", "me@x.test"), c.result);
  EXPECT_EQ(session.lastReplyCode, c.replyCode);
  EXPECT_EQ(session.replyKeywords, c.lastReply);
  session.Disconnect();
  ASSERT_EQ(server.Connections(), 1u);
  EXPECT_EQ(Transcript(server.Received()), c.sent);
  EXPECT_TRUE(server.ScriptFinished());
}

INSTANTIATE_TEST_SUITE_P(Contents, ChunkTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The content's bytes from a transcript's connection, the lines that differ
// from mail to mail (Date, Message-ID) left out.
std::string Content(const std::string& received, std::string_view start, std::string_view end) {
  const std::size_t from = received.find(start);
  if (from == std::string::npos) return {};
  const std::size_t begin = received.find("\r\n", from) + 2;
  std::string content = received.substr(begin, received.rfind(end) - begin);
  for (const char* field : {"Date: ", "Message-ID: "}) {
    const std::size_t line = content.find(std::string("\r\n") + field);
    if (line != std::string::npos) content.erase(line, content.find("\r\n", line + 2) - line);
  }
  return content;
}

// A body of several of the encoder's pieces: the size announced counts every
// byte of each, and the chunk holds the same bytes as DATA's content would.
TEST(ChunkContentTest, SameBytesAsDataWithTheSizeCountedExactly) {
  std::string body;
  for (std::size_t i = 0; body.size() < 2 * smtp::BodyEncoder::kPieceInput + 1000; ++i) {
    body += "\xD6\xD0\xCE\xC4 line " + std::to_string(i) + "\r\n";
  }
  const auto send = [&](Script script) {
    ScriptedServer server(std::move(script));
    SmtpSession session;
    session.bounds = {2000, 2000};
    EXPECT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", 2000)) << session.lastErrorText;
    EXPECT_EQ(session.SendMail("s", body, kTo, "", "", "me@x.test"), "");
    session.Disconnect();
    EXPECT_TRUE(server.ScriptFinished());
    return server.Received();
  };
  const std::string chunked =
      send(Flight(Chunking()).Send(kEnvelopeReplies).AwaitChunk().Send("250 queued\r\n").Reply(kBye));
  const std::string data = send(Flight(Ehlo("250 PIPELINING\r\n"))
                                    .Send(kEnvelopeReplies)
                                    .Reply("354 go ahead\r\n")
                                    .AwaitData()
                                    .Send("250 queued\r\n")
                                    .Reply(kBye));
  // The chunk ends where QUIT begins: its size was exact.
  const std::string content = Content(chunked, "BDAT ", "QUIT\r\n");
  EXPECT_EQ(Transcript(chunked), kChunkSent);
  EXPECT_TRUE(content.ends_with("\r\n\r\n" + smtp::Base64Encode(body, true) + "\r\n"));
  EXPECT_EQ(content, Content(data, "DATA\r\n", ".\r\nQUIT\r\n"));
}

// The server goes away while the content is on its way: the failure is
// reported, and a mail whose content has gone out is never sent on a second
// session, which could deliver it twice.
TEST(ChunkContentTest, CloseDuringTheContentIsReportedWithoutASecondSession) {
  ScriptedServer server(Flight(Chunking()).Send(kEnvelopeReplies).AwaitLine().Close());
  SmtpSession session;
  session.bounds = {kTimeoutMs, kTimeoutMs};
  ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kTimeoutMs))
      << session.lastErrorText;
  EXPECT_NE(session.SendMail("s", std::string(1 << 20, 'x'), kTo, "", "", "me@x.test"), "");
  session.Disconnect();
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_NE(server.Received().find(std::string(kEnvelope) + "BDAT "), std::string::npos);
}

// The chunk's reply is judged as the end of data's: by the first reply, and
// a reply no command is owed ends the session. A refusal followed by an
// acceptance fails the mail; an acceptance followed by more stands, and the
// next mail goes out on a new session.
TEST(ChunkContentTest, RepliesNoCommandIsOwedEndTheSession) {
  const Script delivered = Flight(Chunking()).Send(kEnvelopeReplies).AwaitChunk().Send("250 queued\r\n").Reply(kBye);
  const struct {
    const char* replies;
    TextValue first;
  } cases[] = {{"550 rejected\r\n250 queued\r\n", test_support::Gbk(u8"服务器应答错误!")},
               {"250 queued\r\n250 ok\r\n", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies);
    ScriptedServer server({Flight(Chunking()).Send(kEnvelopeReplies).AwaitChunk().Send(c.replies), delivered});
    SmtpSession session;
    session.bounds = {kTimeoutMs, kTimeoutMs};
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), "me", "pw", kTimeoutMs))
        << session.lastErrorText;
    EXPECT_EQ(session.SendMail("s", "b", kTo, "", "", "me@x.test"), c.first);
    EXPECT_EQ(session.SendMail("s", "b", kTo, "", "", "me@x.test"), "");
    session.Disconnect();
    ASSERT_EQ(server.Connections(), 2u);
    EXPECT_TRUE(Transcript(server.Received(0)).starts_with(std::string(kEnvelope) + "BDAT <n> LAST\r\n<content>"));
    EXPECT_EQ(Transcript(server.Received(1)), kChunkSent);
    EXPECT_TRUE(server.ScriptFinished());
  }
}

}  // namespace
