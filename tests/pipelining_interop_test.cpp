// A mail to sixty recipients through Debian's Postfix and Exim as private
// instances, which both offer PIPELINING: the envelope goes out pipelined
// inside TLS, every recipient is accepted, and each gets the mail once.
#include <gtest/gtest.h>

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
using test_support::TestCertificates;

constexpr const char* kUser = "tester@example.com";
constexpr const char* kPassword = "pass word:1";
constexpr int kRecipients = 60;
constexpr int kServerWaitMs = 10000;

struct Mta {
  const char* name;
  std::function<std::unique_ptr<PrivateMailServer>(const test_support::ServerIdentity&)> start;
  // The log line that the session's commands were accepted: Postfix counts
  // the commands it accepted, Exim says whether they came pipelined.
  const char* pipelinedLine;
  // The header with which the server names each delivery's recipient.
  const char* recipientHeader;
};

void PrintTo(const Mta& mta, std::ostream* os) { *os << mta.name; }

const Mta kMtas[] = {
    // Postfix counts each command of a session, and the failed ones apart.
    {"Postfix",
     [](const auto& identity) {
       return std::make_unique<PostfixServer>(kUser, kPassword, identity);
     },
     "disconnect from .* mail=1 rcpt=60 data=1 ", "Delivered-To"},
    // Exim marks a mail with "L" where PIPELINING was offered, and adds "-"
    // when the client did not use it (the "." notes early pipelining, which
    // this server does not offer).
    {"Exim",
     [](const auto& identity) { return std::make_unique<EximServer>(kUser, kPassword, identity); },
     " <= me@example\\.com .* L\\.? ", "Envelope-to"},
};

class PipeliningInteropTest : public ::testing::TestWithParam<Mta> {};

TEST_P(PipeliningInteropTest, SixtyRecipientsGetTheMailOnceEach) {
  if (const std::string why = PrivateMailServer::CannotRun(); !why.empty()) GTEST_SKIP() << why;
  const Mta& mta = GetParam();
  const std::unique_ptr<PrivateMailServer> server =
      mta.start(TestCertificates::Shared().Server(ServerCertificate::kGood));
  ASSERT_TRUE(server->Started()) << server->Error();

  std::string to;
  std::map<std::string, int> deliveries;
  for (int i = 1; i <= kRecipients; ++i) {
    const std::string address = "r" + std::to_string(i) + "@example.net";
    to += address + ",";
    deliveries[address] = 0;
  }
  smtp::SmtpSession session;
  session.bounds = {kServerWaitMs, kServerWaitMs};
  ASSERT_TRUE(session.Connect("127.0.0.1", server->StartTlsPort(), kUser, kPassword, 2000))
      << session.lastErrorText << server->Log();
  ASSERT_TRUE(session.channel.IsTls());
  EXPECT_EQ(session.SendMail("sixty", "one mail\r\n", to, "", "", "me@example.com"), "")
      << server->Log();
  session.Disconnect();

  const std::vector<std::string> messages = server->WaitForMessages(kRecipients, kServerWaitMs);
  const std::regex recipient(std::string("(^|\n)") + mta.recipientHeader + ": ([^\n]+)\n");
  for (const std::string& message : messages) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(message, match, recipient)) << message;
    ++deliveries[match[2]];
  }
  for (const auto& [address, count] : deliveries) EXPECT_EQ(count, 1) << address;
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(kRecipients));

  // The server logs the session's end a little after the client's QUIT.
  const std::regex pipelined(mta.pipelinedLine);
  std::string log = server->Log();
  for (int waited = 0; !std::regex_search(log, pipelined) && waited < kServerWaitMs; waited += 50) {
    usleep(50 * 1000);
    log = server->Log();
  }
  EXPECT_TRUE(std::regex_search(log, pipelined)) << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, PipeliningInteropTest, ::testing::ValuesIn(kMtas),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
