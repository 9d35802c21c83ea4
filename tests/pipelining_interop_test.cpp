// A mail to sixty recipients through Debian's Postfix and Exim as private
// instances, which both offer PIPELINING: the envelope goes out pipelined
// inside TLS, every recipient is accepted, and each gets the mail once. Where
// the server offers CHUNKING the content goes in one BDAT chunk, and arrives
// as the same bytes as after DATA.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "exim_server.h"
#include "postfix_server.h"
#include "smtp_session.h"
#include "test_certificates.h"

namespace {

using test_support::EximServer;
using test_support::PostfixServer;
using test_support::PrivateMailServer;
using test_support::ServerCertificate;
using test_support::ServerIdentity;
using test_support::TestCertificates;

constexpr const char* kUser = "tester@example.com";
constexpr const char* kPassword = "pass word:1";
constexpr int kRecipients = 60;
constexpr int kServerWaitMs = 10000;

struct Mta {
  const char* name;
  std::function<std::unique_ptr<PrivateMailServer>(const ServerIdentity&, bool offerChunking)> start;
  // The log line that the session's commands were accepted, with the content
  // in a BDAT chunk, and after DATA: Postfix counts the commands it
  // accepted; Exim says whether they came pipelined and in chunks.
  const char* chunkedLine;
  const char* dataLine;
  // The header with which the server names each delivery's recipient.
  const char* recipientHeader;
};

void PrintTo(const Mta& mta, std::ostream* os) { *os << mta.name; }

const Mta kMtas[] = {
    // Postfix counts each command of a session, and the failed ones apart.
    {"Postfix",
     [](const auto& identity, bool offerChunking) {
       return std::make_unique<PostfixServer>(kUser, kPassword, identity, 300,
                                              std::vector<std::string>{}, offerChunking);
     },
     "disconnect from .* mail=1 rcpt=60 bdat=1 ", "disconnect from .* mail=1 rcpt=60 data=1 ",
     "Delivered-To"},
    // Exim marks a mail with "L" where PIPELINING was offered, and adds "-"
    // when the client did not use it (the "." notes early pipelining, which
    // this server does not offer); "K" where it came in BDAT chunks.
    {"Exim",
     [](const auto& identity, bool offerChunking) {
       return std::make_unique<EximServer>(kUser, kPassword, identity, 300,
                                           std::vector<std::string>{}, 0, offerChunking);
     },
     " <= me@example\\.com .* L\\.? .* K S=", " <= me@example\\.com .* L\\.? .* A=\\S+ S=",
     "Envelope-to"},
};

// The message as the client wrote it, from its first header line on, without
// the lines that differ from mail to mail (Date, Message-ID).
std::string ClientContent(const std::string& message) {
  std::string content = message.substr(std::min(message.find("\nFrom: "), message.size()));
  for (const char* field : {"\nDate: ", "\nMessage-ID: "}) {
    const std::size_t line = content.find(field);
    if (line != std::string::npos) content.erase(line, content.find('\n', line + 1) - line);
  }
  return content;
}

class PipeliningInteropTest : public ::testing::TestWithParam<Mta> {};

TEST_P(PipeliningInteropTest, SixtyRecipientsGetTheMailOnceEach) {
  if (const std::string why = PrivateMailServer::CannotRun(); !why.empty()) GTEST_SKIP() << why;
  const Mta& mta = GetParam();
  std::string to;
  for (int i = 1; i <= kRecipients; ++i) to += "r" + std::to_string(i) + "@example.net,";
  // Several lines of base64, and the empty line after them.
  std::string body;
  for (int i = 0; i < 20; ++i) body += "\xD6\xD0\xCE\xC4 line " + std::to_string(i) + "\r\n";
  // The client trusts the test CA alone, never the machine's own.
  setenv("SSL_CERT_FILE", TestCertificates::Shared().CaFile().c_str(), 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);

  // The same mail with CHUNKING offered, and without.
  std::string contents[2];
  for (const bool offerChunking : {true, false}) {
    SCOPED_TRACE(offerChunking ? "CHUNKING" : "DATA");
    const std::unique_ptr<PrivateMailServer> server =
        mta.start(TestCertificates::Shared().Server(ServerCertificate::kGood), offerChunking);
    ASSERT_TRUE(server->Started()) << server->Error();
    smtp::SmtpSession session;
    session.bounds = {kServerWaitMs, kServerWaitMs};
    ASSERT_TRUE(session.Connect("127.0.0.1", server->StartTlsPort(), kUser, kPassword, 2000))
        << session.lastErrorText << server->Log();
    ASSERT_TRUE(session.channel.IsTls());
    EXPECT_EQ(session.SendMail("sixty", body, to, "", "", "me@example.com"), "") << server->Log();
    session.Disconnect();

    const std::vector<std::string> messages = server->WaitForMessages(kRecipients, kServerWaitMs);
    const std::regex recipient(std::string("(^|\n)") + mta.recipientHeader + ": ([^\n]+)\n");
    std::map<std::string, int> deliveries;
    for (const std::string& message : messages) {
      std::smatch match;
      ASSERT_TRUE(std::regex_search(message, match, recipient)) << message;
      ++deliveries[match[2]];
    }
    for (int i = 1; i <= kRecipients; ++i) {
      EXPECT_EQ(deliveries["r" + std::to_string(i) + "@example.net"], 1) << i;
    }
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kRecipients));
    if (!messages.empty()) contents[offerChunking ? 0 : 1] = ClientContent(messages.front());

    // The server logs the session's end a little after the client's QUIT.
    const std::regex accepted(offerChunking ? mta.chunkedLine : mta.dataLine);
    std::string log = server->Log();
    for (int waited = 0; !std::regex_search(log, accepted) && waited < kServerWaitMs; waited += 50) {
      usleep(50 * 1000);
      log = server->Log();
    }
    EXPECT_TRUE(std::regex_search(log, accepted)) << log;
  }
  EXPECT_NE(contents[0].find("Subject: sixty"), std::string::npos) << contents[0];
  EXPECT_EQ(contents[0], contents[1]);
}

INSTANTIATE_TEST_SUITE_P(Servers, PipeliningInteropTest, ::testing::ValuesIn(kMtas),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
