// The session against real servers over TLS: Debian's Postfix and Exim as
// private instances (AUTH only after STARTTLS, and a port with TLS from the
// first byte) and aiosmtpd in both TLS modes. Each logs in with AUTH LOGIN or
// PLAIN and takes a Chinese mail that Python's email package decodes back;
// an MTA that hangs up on an idle session gets the next mail on a new one; a
// Postfix whose CA the client does not trust sees no login until the user
// agrees to its certificate.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "aiosmtpd_server.h"
#include "exim_server.h"
#include "gbk_text.h"
#include "postfix_server.h"
#include "python_decode.h"
#include "smtp_session.h"
#include "test_certificates.h"
#include "text_codec.h"

namespace {

using smtp::SmtpSession;
using test_support::AiosmtpdServer;
using test_support::AiosmtpdTls;
using test_support::EximServer;
using test_support::Gbk;
using test_support::PostfixServer;
using test_support::ServerCertificate;
using test_support::TestCertificates;

constexpr const char* kUser = "tester@example.com";
constexpr const char* kPassword = "pass word:1";
constexpr std::uint32_t kTimeoutMs = 2000;
// How long a server may take to answer, to deliver a mail, or to log what
// it did: a server that stops fails the test in seconds, not minutes.
constexpr int kServerWaitMs = 10000;
// How long the MTAs wait for a silent client before they hang up: briefly
// for the idle-close rows, never within a test for the others.
constexpr int kIdleSeconds = 1;
constexpr int kPatientSeconds = 300;

// GBK, as the window hands texts over.
const TextValue kSender = Gbk(u8"张三 <zhangsan@example.com>");
const TextValue kRecipient = Gbk(u8"李四 <lisi@example.com>");
const TextValue kBody = Gbk(u8"你好，世界\r\n");

enum class Kind { kPostfix, kExim, kAiosmtpd };
enum class Tls { kStartTls, kImplicit };

struct Row {
  Kind kind;
  Tls tls;
  // The AUTH method expected. "LOGIN": the server offers LOGIN and PLAIN,
  // and the client takes LOGIN; "PLAIN": the server offers PLAIN alone.
  const char* method;
};

std::string RowName(const Row& row) {
  static const char* const kinds[] = {"Postfix", "Exim", "Aiosmtpd"};
  return std::string(kinds[static_cast<int>(row.kind)]) +
         (row.tls == Tls::kImplicit ? "ImplicitTls" : "StartTls") + row.method;
}

void PrintTo(const Row& row, std::ostream* os) { *os << RowName(row); }

// A delivered mail as a standard decoder reads it, in GBK.
struct Mail {
  TextValue subject;
  TextValue from;
  TextValue to;
  TextValue body;
};

const TestCertificates& Certificates() {
  const TestCertificates& certificates = TestCertificates::Shared();
  EXPECT_TRUE(certificates.Made()) << certificates.Error();
  return certificates;
}

std::size_t CountMatches(const std::string& text, const std::regex& pattern) {
  return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                       std::sregex_iterator());
}

// One running server as the rows use it.
class RealServer {
 public:
  virtual ~RealServer() = default;
  // Why the server is not running, or the empty text.
  virtual std::string Error() const = 0;
  virtual int Port(Tls tls) const = 0;
  // The mails accepted so far: each counts once its end of data was
  // answered with 250 and the server's log says so.
  virtual std::size_t Accepted() const = 0;
  // Accepted mail number (from 1) as delivered, once it is there.
  virtual std::optional<Mail> Delivered(std::size_t number) const = 0;
  // The AUTH method of each accepted mail's session, in order (aiosmtpd:
  // of each login; the rows send one mail per login).
  virtual std::vector<std::string> LoginMethods() const = 0;
  // The times the server hung up on a silent client.
  virtual std::size_t IdleCloses() const = 0;
  virtual std::string Log() const = 0;
};

// What a Postfix or Exim writes into its log, for the checks above.
struct LogLines {
  std::regex accepted;    // a line per mail accepted, written before the 250
  std::regex login;       // the AUTH method, its first group, in a line per mail
  std::regex idleClose;   // the server gave up on a silent client
};

const LogLines kPostfixLog = {std::regex("postfix/cleanup\\[[0-9]+\\]: [0-9A-F]+: message-id="),
                              std::regex("sasl_method=([A-Z]+)"),
                              std::regex("timeout after [A-Z-]+ from ")};
const LogLines kEximLog = {std::regex(" <= "),
                           std::regex(" A=([a-z]+):"),
                           std::regex("SMTP command timeout on TLS connection from ")};

// Postfix or Exim: both ports in one instance, mail into a maildir.
template <typename Mta>
class MtaServer : public RealServer {
 public:
  MtaServer(const LogLines& lines, int idleSeconds, const std::vector<std::string>& excluded)
      : mta_(kUser, kPassword, Certificates().Server(ServerCertificate::kGood), idleSeconds,
             excluded),
        lines_(lines) {}
  std::string Error() const override { return mta_.Started() ? "" : mta_.Error(); }
  int Port(Tls tls) const override {
    return tls == Tls::kImplicit ? mta_.ImplicitTlsPort() : mta_.StartTlsPort();
  }
  std::size_t Accepted() const override { return CountMatches(Log(), lines_.accepted); }
  std::optional<Mail> Delivered(std::size_t number) const override {
    const std::vector<std::string> messages = mta_.WaitForMessages(number, kServerWaitMs);
    if (messages.size() < number) return std::nullopt;
    const auto decoded = test_support::DecodeMailWithPython(messages[number - 1]);
    if (!decoded) return std::nullopt;
    Mail mail;
    mail.body = decoded->body;
    for (const auto& [name, value] : decoded->headers) {
      if (name == "Subject") mail.subject = value;
      if (name == "From") mail.from = value;
      if (name == "To") mail.to = value;
    }
    return mail;
  }
  std::vector<std::string> LoginMethods() const override {
    const std::string log = Log();
    std::vector<std::string> methods;
    for (auto match = std::sregex_iterator(log.begin(), log.end(), lines_.login);
         match != std::sregex_iterator(); ++match) {
      std::string method = (*match)[1];
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      methods.push_back(method);
    }
    return methods;
  }
  std::size_t IdleCloses() const override { return CountMatches(Log(), lines_.idleClose); }
  std::string Log() const override { return mta_.Log(); }

 private:
  Mta mta_;
  const LogLines& lines_;
};

// aiosmtpd: one TLS mode per instance, never hangs up on an idle client.
class AiosmtpdRealServer : public RealServer {
 public:
  AiosmtpdRealServer(Tls tls, const std::vector<std::string>& excluded)
      : server_(kUser, kPassword, excluded,
                tls == Tls::kImplicit ? AiosmtpdTls::kImplicit : AiosmtpdTls::kStartTls,
                Certificates().Server(ServerCertificate::kGood)) {}
  std::string Error() const override { return server_.started() ? "" : server_.error(); }
  int Port(Tls) const override { return server_.port(); }
  std::size_t Accepted() const override { return server_.MessageCount(); }
  std::optional<Mail> Delivered(std::size_t number) const override {
    std::map<std::string, std::string> fields = server_.DecodeMessage(static_cast<int>(number));
    if (fields.empty()) return std::nullopt;
    return Mail{platform::Utf8ToGbk(fields["subject"]), platform::Utf8ToGbk(fields["from"]),
                platform::Utf8ToGbk(fields["to"]), platform::Utf8ToGbk(fields["body"])};
  }
  std::vector<std::string> LoginMethods() const override { return server_.LoginMethods(); }
  std::size_t IdleCloses() const override { return 0; }
  std::string Log() const override { return {}; }

 private:
  AiosmtpdServer server_;
};

// Count's value once it reaches atLeast, or when the wait ends: the servers
// log through processes of their own, a little after they reply.
template <typename Count>
std::size_t WaitForCount(Count count, std::size_t atLeast) {
  constexpr int kPollMs = 20;
  std::size_t value = count();
  for (int waited = 0; value < atLeast && waited < kServerWaitMs; waited += kPollMs) {
    usleep(kPollMs * 1000);
    value = count();
  }
  return value;
}

std::size_t WaitForAccepted(const RealServer& server, std::size_t atLeast) {
  return WaitForCount([&server] { return server.Accepted(); }, atLeast);
}

std::string CannotRun(Kind kind) {
  if (kind == Kind::kPostfix) return PostfixServer::CannotRun();
  if (kind == Kind::kExim) return EximServer::CannotRun();
  return {};
}

class RealServerTest : public ::testing::TestWithParam<Row> {
 public:
  static void TearDownTestSuite() { servers_.clear(); }

 protected:
  // The server for the row, started on first use and kept for the other
  // rows of the program's run (ctest runs one row per process, which then
  // starts only what it needs).
  static const RealServer& Server(const Row& row, int idleSeconds) {
    const std::vector<std::string> excluded =
        std::string(row.method) == "PLAIN" ? std::vector<std::string>{"LOGIN"}
                                           : std::vector<std::string>{};
    // Postfix and Exim serve both TLS modes from one instance.
    const Tls tls = row.kind == Kind::kAiosmtpd ? row.tls : Tls::kStartTls;
    std::unique_ptr<RealServer>& server = servers_[{row.kind, tls, excluded, idleSeconds}];
    if (!server) {
      if (row.kind == Kind::kPostfix)
        server = std::make_unique<MtaServer<PostfixServer>>(kPostfixLog, idleSeconds, excluded);
      else if (row.kind == Kind::kExim)
        server = std::make_unique<MtaServer<EximServer>>(kEximLog, idleSeconds, excluded);
      else
        server = std::make_unique<AiosmtpdRealServer>(tls, excluded);
    }
    return *server;
  }

  // As the window connects: by name on the implicit-TLS port, where the
  // certificate must prove that name; by address where STARTTLS is offered.
  bool Connect(const RealServer& server, Tls tls) {
    const int port = server.Port(tls);
    if (tls == Tls::kImplicit) session.implicitTlsPort = port;
    return session.Connect(tls == Tls::kImplicit ? "localhost" : "127.0.0.1", port, kUser,
                           kPassword, kTimeoutMs, agreed);
  }

  void SetUp() override {
    // The client trusts the test CA alone, never the machine's own.
    setenv("SSL_CERT_FILE", Certificates().CaFile().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    session.bounds = {kServerWaitMs, kServerWaitMs};
  }

  SmtpSession session;
  smtp::TrustAgreements agreed;

 private:
  using Key = std::tuple<Kind, Tls, std::vector<std::string>, int>;
  static inline std::map<Key, std::unique_ptr<RealServer>> servers_;
};

using RealServerTlsTest = RealServerTest;

TEST_P(RealServerTlsTest, LogsInOverTlsAndDeliversChineseMail) {
  const Row& row = GetParam();
  if (const std::string why = CannotRun(row.kind); !why.empty()) GTEST_SKIP() << why;
  const RealServer& server = Server(row, kPatientSeconds);
  ASSERT_EQ(server.Error(), "");
  const std::size_t before = server.Accepted();

  ASSERT_TRUE(Connect(server, row.tls)) << session.lastErrorText << server.Log();
  EXPECT_TRUE(session.channel.IsTls());
  EXPECT_EQ(session.SendMail(Gbk(u8"测试邮件"), kBody, kRecipient, "", "", kSender), "") << server.Log();
  session.Disconnect();

  ASSERT_EQ(WaitForAccepted(server, before + 1), before + 1) << server.Log();
  const std::optional<Mail> mail = server.Delivered(before + 1);
  ASSERT_TRUE(mail.has_value()) << server.Log();
  EXPECT_EQ(mail->subject, Gbk(u8"测试邮件"));
  EXPECT_EQ(mail->from, kSender);
  EXPECT_EQ(mail->to, kRecipient);
  EXPECT_EQ(mail->body, kBody);
  EXPECT_EQ(server.LoginMethods(), std::vector<std::string>(before + 1, row.method))
      << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RealServerTlsTest,
    ::testing::Values(Row{Kind::kPostfix, Tls::kStartTls, "LOGIN"},
                      Row{Kind::kPostfix, Tls::kStartTls, "PLAIN"},
                      Row{Kind::kPostfix, Tls::kImplicit, "LOGIN"},
                      Row{Kind::kPostfix, Tls::kImplicit, "PLAIN"},
                      Row{Kind::kExim, Tls::kStartTls, "LOGIN"},
                      Row{Kind::kExim, Tls::kStartTls, "PLAIN"},
                      Row{Kind::kExim, Tls::kImplicit, "LOGIN"},
                      Row{Kind::kExim, Tls::kImplicit, "PLAIN"},
                      Row{Kind::kAiosmtpd, Tls::kStartTls, "LOGIN"},
                      Row{Kind::kAiosmtpd, Tls::kStartTls, "PLAIN"},
                      Row{Kind::kAiosmtpd, Tls::kImplicit, "LOGIN"},
                      Row{Kind::kAiosmtpd, Tls::kImplicit, "PLAIN"}),
    [](const auto& info) { return RowName(info.param); });

using RealServerIdleCloseTest = RealServerTest;

// The server says 421 and closes while the session is idle: the next send
// opens a new session (TLS and AUTH again) and delivers; no mail twice.
TEST_P(RealServerIdleCloseTest, NextSendOpensANewSessionAndDeliversEachMailOnce) {
  const Row& row = GetParam();
  if (const std::string why = CannotRun(row.kind); !why.empty()) GTEST_SKIP() << why;
  const RealServer& server = Server(row, kIdleSeconds);
  ASSERT_EQ(server.Error(), "");
  const std::size_t before = server.Accepted();
  const std::size_t closesBefore = server.IdleCloses();

  ASSERT_TRUE(Connect(server, row.tls)) << session.lastErrorText << server.Log();
  EXPECT_EQ(session.SendMail(Gbk(u8"第一封"), kBody, kRecipient, "", "", kSender), "") << server.Log();
  // The server hangs up on the silent session: Postfix says 421 inside TLS,
  // Exim writes its 421 in clear on the TLS connection, which the client can
  // only take for a broken one. Either way nothing of the next mail is sent.
  ASSERT_EQ(WaitForCount([&server] { return server.IdleCloses(); }, closesBefore + 1),
            closesBefore + 1)
      << server.Log();
  EXPECT_EQ(session.SendMail(Gbk(u8"第二封"), kBody, kRecipient, "", "", kSender), "") << server.Log();
  EXPECT_TRUE(session.channel.IsTls());
  session.Disconnect();

  // No duplicate: the server's own count of the mails it accepted.
  EXPECT_EQ(WaitForAccepted(server, before + 2), before + 2) << server.Log();
  const std::optional<Mail> first = server.Delivered(before + 1);
  const std::optional<Mail> second = server.Delivered(before + 2);
  ASSERT_TRUE(first.has_value() && second.has_value()) << server.Log();
  EXPECT_EQ(first->subject, Gbk(u8"第一封"));
  EXPECT_EQ(second->subject, Gbk(u8"第二封"));
  EXPECT_EQ(second->body, kBody);
  EXPECT_EQ(server.LoginMethods(), std::vector<std::string>(before + 2, row.method))
      << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Rows, RealServerIdleCloseTest,
                         ::testing::Values(Row{Kind::kPostfix, Tls::kStartTls, "LOGIN"},
                                           Row{Kind::kPostfix, Tls::kImplicit, "LOGIN"},
                                           Row{Kind::kExim, Tls::kStartTls, "LOGIN"},
                                           Row{Kind::kExim, Tls::kImplicit, "LOGIN"}),
                         [](const auto& info) { return RowName(info.param); });

using RealServerUntrustedTest = RealServerTest;

// The client trusts no CA at all: the certificate fails, the connect stops
// before AUTH, and the server's log shows no login on any connection; the
// user's Yes lets the next connect log in and deliver.
TEST_P(RealServerUntrustedTest, NoLoginUntilTheUserAgreesToTheCertificate) {
  const Row& row = GetParam();
  if (const std::string why = CannotRun(row.kind); !why.empty()) GTEST_SKIP() << why;
  const RealServer& server = Server(row, kPatientSeconds);
  ASSERT_EQ(server.Error(), "");
  const std::size_t before = server.Accepted();
  // Postfix counts each session's commands in its disconnect line; the
  // sessions of the rows before are all in the log first.
  const std::regex connect("\\]: connect from "), disconnect("\\]: disconnect from ");
  const std::regex login(" auth=");
  WaitForCount([&] { return CountMatches(server.Log(), connect) == CountMatches(server.Log(), disconnect); }, 1);
  const std::size_t disconnectsBefore = CountMatches(server.Log(), disconnect);
  const std::size_t loginsBefore = CountMatches(server.Log(), login);
  setenv("SSL_CERT_FILE", "/nonexistent", 1);

  EXPECT_FALSE(Connect(server, row.tls));
  ASSERT_TRUE(session.trustQuestion.has_value()) << session.lastErrorText;
  EXPECT_EQ(session.trustQuestion->doubt, smtp::TrustDoubt::kCertificate);
  EXPECT_EQ(session.trustQuestion->certificate.faults, platform::kUntrustedIssuer);
  EXPECT_EQ(TestCertificates::FingerprintText(session.trustQuestion->certificate.fingerprint),
            Certificates().Fingerprint(ServerCertificate::kGood));
  ASSERT_EQ(WaitForCount([&] { return CountMatches(server.Log(), disconnect); }, disconnectsBefore + 1),
            disconnectsBefore + 1)
      << server.Log();
  EXPECT_EQ(CountMatches(server.Log(), login), loginsBefore) << server.Log();
  EXPECT_EQ(server.LoginMethods().size(), before) << server.Log();

  agreed.Agree(*session.trustQuestion);
  ASSERT_TRUE(Connect(server, row.tls)) << session.lastErrorText << server.Log();
  EXPECT_TRUE(session.channel.IsTls());
  EXPECT_EQ(session.SendMail(Gbk(u8"同意之后"), kBody, kRecipient, "", "", kSender), "") << server.Log();
  session.Disconnect();
  ASSERT_EQ(WaitForAccepted(server, before + 1), before + 1) << server.Log();
  EXPECT_EQ(server.LoginMethods(), std::vector<std::string>(before + 1, row.method)) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Rows, RealServerUntrustedTest,
                         ::testing::Values(Row{Kind::kPostfix, Tls::kStartTls, "LOGIN"},
                                           Row{Kind::kPostfix, Tls::kImplicit, "LOGIN"}),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace
