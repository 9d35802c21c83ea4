// TLS in the session: TLS from the first byte on the implicit-TLS port and
// STARTTLS whenever a server offers it, the certificate verified on both, and
// a connect that stops before the password goes to a server not so verified,
// against the scripted server with certificates of a throwaway CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "gbk_text.h"
#include "hello_host.h"
#include "scripted_server.h"
#include "server_tls.h"
#include "smtp_scripts.h"
#include "smtp_session.h"
#include "tcp_socket.h"
#include "test_certificates.h"
#include "tls_stream.h"
#include "wait_pump.h"

namespace {

using smtp::SmtpSession;
using test_support::Accept;
using test_support::AuthLoginAccepted;
using test_support::Gbk;
using test_support::Greeting;
using test_support::kBye;
using test_support::Script;
using test_support::ScriptedServer;
using test_support::ServerCertificate;
using test_support::TestCertificates;
using test_support::WithHost;

constexpr std::uint32_t kTimeoutMs = 500;
constexpr const char* kUser = "tester";
constexpr const char* kPassword = "s3cret-pw";
constexpr const char* kAuthLogin = "EHLO {host}\r\nAUTH LOGIN\r\ndGVzdGVy\r\nczNjcmV0LXB3\r\n";

const TestCertificates& Certificates() {
  const TestCertificates& certificates = TestCertificates::Shared();
  EXPECT_TRUE(certificates.Made()) << certificates.Error();
  return certificates;
}

// The client trusts the test CA and nothing else: the machine's own settings
// are never inherited.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SSL_CERT_FILE", Certificates().CaFile().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    session.bounds.replyMs = 300;
  }
  // Connects to the scripted server as to the implicit-TLS port when asked,
  // with what the user agreed to.
  bool Connect(const ScriptedServer& server, const char* host, bool implicitTls) {
    if (implicitTls) session.implicitTlsPort = server.Port();
    return session.Connect(host, server.Port(), kUser, kPassword, kTimeoutMs, agreed);
  }
  // The user answers Yes to the question the last connect stopped for.
  void AgreeToTheQuestion() {
    ASSERT_TRUE(session.trustQuestion.has_value());
    agreed.Agree(*session.trustQuestion);
  }
  SmtpSession session;
  smtp::TrustAgreements agreed;
};

// The password neither as typed nor in base64.
void ExpectNoPasswordOnTheWire(const std::string& wire) {
  EXPECT_EQ(wire.find(kPassword), std::string::npos);
  EXPECT_EQ(wire.find(smtp::Base64Encode(kPassword, false)), std::string::npos);
}

// A host is checked, and named for SNI, as the connect read it: 127.1 is the
// address 127.0.0.1, which goes into no SNI.
TEST_F(TlsTest, ImplicitTlsWithATrustedCertificateRunsTheWholeSessionInside) {
  const struct {
    const char* host;
    const char* serverName;
  } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}, {"127.1", ""}};
  for (const auto& [host, serverName] : cases) {
    SCOPED_TRACE(host);
    SmtpSession fresh;
    ScriptedServer server(
        {AuthLoginAccepted(Script().StartTls().Send("220 tls ready\r\n").Reply("250 AUTH LOGIN PLAIN\r\n"))
             .Reply(kBye)},
        Certificates().Server(ServerCertificate::kGood));
    session.implicitTlsPort = server.Port();
    ASSERT_TRUE(session.Connect(host, server.Port(), kUser, kPassword, kTimeoutMs)) << session.lastErrorText;
    EXPECT_TRUE(session.channel.IsTls());
    session.Disconnect();
    EXPECT_EQ(server.Received(0), WithHost(std::string(kAuthLogin) + "QUIT\r\n"));
    ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(0));
    EXPECT_TRUE(server.ScriptFinished());
    EXPECT_EQ(server.ServerName(0), serverName);
  }
}

// Without a password nothing secret would go out: nothing is asked, and a
// server that cannot prove its name is refused as it always was.
TEST_F(TlsTest, ImplicitTlsWithoutAPasswordRefusesAServerThatCannotProveItsName) {
  const struct {
    const char* name;
    ServerCertificate certificate;
    const char* host;
  } cases[] = {
      {"untrusted CA", ServerCertificate::kUntrustedCa, "localhost"},
      {"other host name", ServerCertificate::kWrongHost, "localhost"},
      {"self-signed", ServerCertificate::kSelfSigned, "localhost"},
      {"expired", ServerCertificate::kExpired, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Script().StartTls().Send("220 tls ready\r\n")},
                          Certificates().Server(c.certificate));
    session.implicitTlsPort = server.Port();
    EXPECT_FALSE(session.Connect(c.host, server.Port(), kUser, "", kTimeoutMs));
    EXPECT_EQ(session.lastErrorText, Gbk(u8"服务器证书验证失败!"));
    EXPECT_FALSE(session.trustQuestion.has_value());
    EXPECT_FALSE(session.connected);
    EXPECT_FALSE(session.channel.IsOpen());
    ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(0));
    EXPECT_EQ(server.Connections(), 1u);
  }
}

// Certificate names as browsers match them, for a host as typed: only the
// subjectAltName counts, a wildcard stands for a whole label, and an address
// literal in any form the connect takes is matched as the address.
struct NameCase {
  const char* name;
  ServerCertificate certificate;
  const char* host;
  platform::TlsResult expected;
  const char* serverName;  // the SNI the server saw, when accepted
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class TlsNameTest : public TlsTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TlsNameTest, ServerNameIsCheckedAsTheConnectReadsTheHost) {
  const NameCase& c = GetParam();
  ScriptedServer server({Script().StartTls()}, Certificates().Server(c.certificate));
  // The scripted server is on 127.0.0.1 whatever the host says.
  platform::SocketHandle socket = platform::SocketCreate();
  ASSERT_TRUE(platform::SocketConnect(socket, "127.0.0.1", server.Port(), kTimeoutMs));
  std::unique_ptr<platform::ByteStream> stream = platform::MakeTcpStream(socket);
  platform::CertificateCheck check;
  EXPECT_EQ(platform::StartTlsClient(stream, platform::TlsHostName(c.host), {}, kTimeoutMs, check), c.expected);
  stream.reset();
  if (c.expected == platform::TlsResult::kOk) {
    EXPECT_EQ(server.ServerName(0), c.serverName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TlsNameTest,
    ::testing::Values(
        NameCase{"CommonNameOnly", ServerCertificate::kCommonNameOnly, "localhost",
                 platform::TlsResult::kCertificateRejected, nullptr},
        NameCase{"PartialWildcard", ServerCertificate::kPartialWildcard, "www.example.com",
                 platform::TlsResult::kCertificateRejected, nullptr},
        NameCase{"ShortAddressIsNoName", ServerCertificate::kNumericName, "127.1",
                 platform::TlsResult::kCertificateRejected, nullptr},
        NameCase{"ShortAddressIsTheAddress", ServerCertificate::kGood, "127.1", platform::TlsResult::kOk, ""},
        NameCase{"NumberIsTheAddress", ServerCertificate::kGood, "2130706433", platform::TlsResult::kOk, ""},
        NameCase{"TrailingDot", ServerCertificate::kGood, "localhost.", platform::TlsResult::kOk, "localhost"},
        // The zone names a link of this machine, nothing a certificate bears.
        NameCase{"ZoneIsDropped", ServerCertificate::kIpv6Loopback, "::1%1", platform::TlsResult::kOk, ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Servers that break the handshake off: each ends within the bound, with a
// clear text, and nothing of the session is said.
TEST_F(TlsTest, ImplicitTlsHandshakeThatFailsEndsInTime) {
  const struct {
    const char* name;
    Script script;
  } cases[] = {
      {"never answers", Script().Pause(1000)},
      {"closes at once", Script().Close()},
      {"answers with an alert", Script().Pause(100).Send(std::string("\x15\x03\x03\x00\x02\x02\x28", 7))},
      {"answers in plain text", Script().Send("220 plain greeting\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    EXPECT_FALSE(Connect(server, "localhost", true));
    EXPECT_EQ(session.lastErrorText, Gbk(u8"建立TLS加密连接失败!"));
    EXPECT_FALSE(session.channel.IsOpen());
    EXPECT_EQ(server.ReceivedOnTheWire(0).find("EHLO"), std::string::npos);
  }
}

// STARTTLS is used whenever it is offered, and the AUTH methods come from the
// answer to the EHLO inside TLS; a 220 whose CR and LF come in packets of
// their own starts TLS as any.
TEST_F(TlsTest, StartTlsOfferedIsUsedAndAuthIsChosenInside) {
  const Script offer = Script().Send("220 ready\r\n").Reply("250-mail.test\r\n250 STARTTLS\r\n");
  const struct {
    const char* name;
    Script answered;
  } cases[] = {{"in one packet", Script(offer).Reply("220 go ahead\r\n")},
               {"CR and LF apart", Script(offer).Reply("220 go ahead\r").Pause(100).Send("\n")}};
  for (const auto& [name, answered] : cases) {
    SCOPED_TRACE(name);
    ScriptedServer server(
        {AuthLoginAccepted(Script(answered).StartTls().Reply("250-mail.test\r\n250 AUTH LOGIN\r\n")).Reply(kBye)},
        Certificates().Server(ServerCertificate::kGood));
    ASSERT_TRUE(Connect(server, "127.0.0.1", false)) << session.lastErrorText;
    EXPECT_TRUE(session.channel.IsTls());
    session.Disconnect();
    EXPECT_EQ(server.Received(0), WithHost("EHLO {host}\r\nSTARTTLS\r\n" + std::string(kAuthLogin) + "QUIT\r\n"));
    ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(0));
    EXPECT_TRUE(server.ScriptFinished());
    EXPECT_EQ(server.Connections(), 1u);
  }
}

// A certificate that fails its check, from the first byte or after
// STARTTLS, stops the connect before anything secret goes out, with what the
// check found and the certificate's fingerprint; agreed to, the next connect
// takes that certificate and logs in inside TLS.
TEST_F(TlsTest, ACertificateThatFailsStopsTheConnectUntilTheUserAgrees) {
  const Script offer = Greeting().Reply("250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
  const struct {
    const char* name;
    ServerCertificate certificate;
    bool implicitTls;
    unsigned faults;
  } cases[] = {
      {"untrusted CA", ServerCertificate::kUntrustedCa, true, platform::kUntrustedIssuer},
      {"self-signed", ServerCertificate::kSelfSigned, true, platform::kUntrustedIssuer},
      {"other host name", ServerCertificate::kWrongHost, true, platform::kOtherName},
      {"expired", ServerCertificate::kExpired, true, platform::kOutOfDate},
      {"STARTTLS self-signed", ServerCertificate::kSelfSigned, false, platform::kUntrustedIssuer},
      {"STARTTLS other host name", ServerCertificate::kWrongHost, false, platform::kOtherName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agreed = {};
    const Script stopped = c.implicitTls ? Script().StartTls() : Script(offer).Reply("220 go ahead\r\n").StartTls();
    const Script agreedTo =
        c.implicitTls ? Script().StartTls().Send("220 tls ready\r\n").Reply("250 AUTH LOGIN PLAIN\r\n")
                      : Script(offer).Reply("220 go ahead\r\n").StartTls().Reply("250 AUTH LOGIN\r\n");
    ScriptedServer server({stopped, AuthLoginAccepted(agreedTo).Reply(kBye)}, Certificates().Server(c.certificate));
    EXPECT_FALSE(Connect(server, "localhost", c.implicitTls));
    ASSERT_TRUE(session.trustQuestion.has_value());
    EXPECT_EQ(session.trustQuestion->doubt, smtp::TrustDoubt::kCertificate);
    EXPECT_EQ(session.trustQuestion->server, "localhost");
    EXPECT_EQ(session.trustQuestion->port, server.Port());
    EXPECT_EQ(session.trustQuestion->certificate.faults, c.faults);
    EXPECT_EQ(TestCertificates::FingerprintText(session.trustQuestion->certificate.fingerprint),
              Certificates().Fingerprint(c.certificate));
    EXPECT_EQ(session.lastErrorText, Gbk(u8"服务器证书验证失败!"));
    EXPECT_FALSE(session.channel.IsOpen());
    EXPECT_EQ(server.Received(0), c.implicitTls ? "" : WithHost("EHLO {host}\r\nSTARTTLS\r\n"));
    ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(0));

    AgreeToTheQuestion();
    ASSERT_TRUE(Connect(server, "localhost", c.implicitTls)) << session.lastErrorText;
    EXPECT_FALSE(session.trustQuestion.has_value());
    EXPECT_TRUE(session.channel.IsTls());
    session.Disconnect();
    const std::string before = c.implicitTls ? "" : "EHLO {host}\r\nSTARTTLS\r\n";
    EXPECT_EQ(server.Received(1), WithHost(before + kAuthLogin + "QUIT\r\n"));
    ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(1));
    EXPECT_EQ(server.Connections(), 2u);
  }
}

// A server that offers no STARTTLS, refuses it or breaks its handshake
// would get the password in clear: the connect stops before AUTH, on the
// connection opened anew without STARTTLS too. Agreed to, it goes as it
// always went: STARTTLS tried, and the login on the plain connection.
TEST_F(TlsTest, APlainLoginStopsTheConnectUntilTheUserAgrees) {
  const Script offer = Greeting().Reply("250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
  const Script plain = Greeting().Reply("250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
  const struct {
    const char* name;
    std::optional<Script> failedStartTls;  // none: STARTTLS is not offered
    smtp::TrustDoubt doubt;
  } cases[] = {
      {"not offered", std::nullopt, smtp::TrustDoubt::kNoStartTls},
      {"454 refused", Script(offer).Reply("454 TLS not available\r\n").Reply(kBye),
       smtp::TrustDoubt::kStartTlsFailed},
      {"no answer to the handshake", Script(offer).Reply("220 go ahead\r\n").Pause(1000),
       smtp::TrustDoubt::kStartTlsFailed},
      {"an alert for a handshake",
       Script(offer).Reply("220 go ahead\r\n").Pause(100).Send(std::string("\x15\x03\x03\x00\x02\x02\x28", 7)),
       smtp::TrustDoubt::kStartTlsFailed},
  };
  const Script notOffered = Greeting().Reply("250-mail.test\r\n250 AUTH LOGIN\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agreed = {};
    const Script& unencrypted = c.failedStartTls ? plain : notOffered;
    std::vector<Script> scripts;
    if (c.failedStartTls) scripts.push_back(*c.failedStartTls);
    scripts.push_back(Script(unencrypted).Reply(kBye));
    if (c.failedStartTls) scripts.push_back(*c.failedStartTls);
    scripts.push_back(AuthLoginAccepted(unencrypted).Reply(kBye));
    ScriptedServer server(scripts, Certificates().Server(ServerCertificate::kGood));
    const std::size_t perConnect = c.failedStartTls ? 2 : 1;

    EXPECT_FALSE(Connect(server, "localhost", false));
    ASSERT_TRUE(session.trustQuestion.has_value());
    EXPECT_EQ(session.trustQuestion->doubt, c.doubt);
    EXPECT_EQ(session.trustQuestion->server, "localhost");
    EXPECT_EQ(session.lastErrorText, Gbk(u8"未能建立加密连接!"));
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(server.Received(perConnect - 1), WithHost("EHLO {host}\r\nQUIT\r\n"));
    for (std::size_t i = 0; i < perConnect; ++i) {
      EXPECT_EQ(server.Received(i).find("AUTH"), std::string::npos);
      ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(i));
    }

    AgreeToTheQuestion();
    ASSERT_TRUE(Connect(server, "localhost", false)) << session.lastErrorText;
    EXPECT_FALSE(session.channel.IsTls());
    session.Disconnect();
    EXPECT_EQ(server.Received(2 * perConnect - 1), WithHost(std::string(kAuthLogin) + "QUIT\r\n"));
    EXPECT_EQ(server.Connections(), 2 * perConnect);
  }
}

// The server closes the idle session between two sends, and the second
// send opens it anew: what the user agreed to at the connect goes on without
// a word; anything else fails that send before the password goes out.
TEST_F(TlsTest, AReopenGoesOnOnlyWithWhatTheUserAgreedTo) {
  const Script offer = Greeting().Reply("250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
  const Script noOffer = Greeting().Reply("250-mail.test\r\n250 AUTH LOGIN\r\n");
  const auto overTls = [&](ServerCertificate certificate) {
    return AuthLoginAccepted(Script(offer).Reply("220 go ahead\r\n").StartTls(false, Certificates().Server(certificate))
                                 .Reply("250 AUTH LOGIN\r\n"));
  };
  const auto thenIdleClose = [](Script script) { return Accept(script).Pause(100).Send("421 idle too long\r\n").Close(); };
  const struct {
    const char* name;
    Script first;
    bool asked;           // the first connect stopped for a question
    Script second;        // the session opened anew
    const char8_t* failure;  // of the second send; empty: delivered
  } cases[] = {
      {"the certificate agreed to", thenIdleClose(overTls(ServerCertificate::kSelfSigned)), true,
       Accept(overTls(ServerCertificate::kSelfSigned)).Reply(kBye), u8""},
      {"another certificate", thenIdleClose(overTls(ServerCertificate::kSelfSigned)), true,
       Script(offer).Reply("220 go ahead\r\n").StartTls(false, Certificates().Server(ServerCertificate::kUntrustedCa)),
       u8"服务器证书已改变!"},
      {"plain text agreed to", thenIdleClose(AuthLoginAccepted(noOffer)), true,
       Accept(AuthLoginAccepted(noOffer)).Reply(kBye), u8""},
      {"plain text after a trusted certificate", thenIdleClose(overTls(ServerCertificate::kGood)), false,
       Script(noOffer).Reply(kBye), u8"未能建立加密连接!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agreed = {};
    std::vector<Script> scripts(c.asked ? 2 : 1, c.first);
    scripts.push_back(c.second);
    ScriptedServer server(scripts, Certificates().Server(ServerCertificate::kGood));
    const std::size_t opened = scripts.size() - 2, reopened = scripts.size() - 1;
    EXPECT_EQ(Connect(server, "localhost", false), !c.asked);
    if (c.asked) {
      AgreeToTheQuestion();
      ASSERT_TRUE(Connect(server, "localhost", false)) << session.lastErrorText;
    }
    EXPECT_EQ(session.SendMail("first", "body", "to@example.com", {}, {}, "from@example.com", std::nullopt), "");
    ASSERT_TRUE(server.Ended(opened));
    EXPECT_EQ(session.SendMail("second", "body", "to@example.com", {}, {}, "from@example.com", std::nullopt),
              Gbk(c.failure));
    EXPECT_FALSE(session.trustQuestion.has_value());
    session.Disconnect();
    const std::string sent = server.Received(reopened);
    if (*c.failure != '\0') {
      EXPECT_EQ(sent.find("AUTH"), std::string::npos);
      EXPECT_EQ(sent.find("MAIL FROM"), std::string::npos);
      ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(reopened));
    } else {
      EXPECT_NE(sent.find("MAIL FROM"), std::string::npos);
    }
    EXPECT_EQ(server.Connections(), scripts.size());
  }
}

// Bytes after the 220 came in clear from whoever sits on the path: the
// connect fails, and no password is sent on any connection.
TEST_F(TlsTest, BytesAfterTheStartTlsAnswerFailTheConnect) {
  const Script offer = Script().Send("220 ready\r\n").Reply("250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
  const struct {
    const char* name;
    Script script;
  } cases[] = {
      {"a reply", Script(offer).Reply("220 go ahead\r\n250 injected\r\n")},
      {"a byte", Script(offer).Reply("220 go ahead\r\nX")},
      {"a blank line", Script(offer).Reply("220-go\r\n220 ahead\r\n\r\n")},
      {"a reply with the LF", Script(offer).Reply("220 go ahead\r").Pause(100).Send("\n250 injected\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.script}, Certificates().Server(ServerCertificate::kGood));
    EXPECT_FALSE(Connect(server, "localhost", false));
    EXPECT_EQ(session.lastErrorText, Gbk(u8"STARTTLS应答后收到多余数据!"));
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(server.Received(0), WithHost("EHLO {host}\r\nSTARTTLS\r\n"));
    EXPECT_EQ(server.Connections(), 1u);
  }
}

// Replies inside TLS: one cut across two records, one longer than the
// reader's first receive in a single record (the rest is decrypted already
// and must not be waited for on the socket), and two in one record, to
// pipelined commands.
TEST_F(TlsTest, RepliesAcrossAndWithinTlsRecords) {
  std::string longEhlo = "250-mail.test\r\n250-PIPELINING\r\n";
  for (int i = 0; i < 60; ++i) longEhlo += "250-X-EXTENSION-" + std::to_string(i) + " with some words\r\n";
  longEhlo += "250 AUTH LOGIN\r\n";
  ScriptedServer server({AuthLoginAccepted(Script()
                                               .StartTls()
                                               .Send("220 tls")
                                               .Pause(50)
                                               .Send(" ready\r\n")
                                               .Reply(longEhlo))
                             .AwaitLine()  // MAIL FROM
                             .AwaitLine()  // RCPT TO
                             .Send("250 sender ok\r\n250 recipient ok\r\n")
                             .Reply("354 go ahead\r\n")
                             .AwaitData()
                             .Send("250 queued\r\n")
                             .Reply(kBye)},
                        Certificates().Server(ServerCertificate::kGood));
  ASSERT_TRUE(Connect(server, "localhost", true)) << session.lastErrorText;
  EXPECT_EQ(session.SendMail("subject", "body", "to@example.com", {}, {}, "from@example.com", std::nullopt), "");
  session.Disconnect();
  const std::string sent = server.Received(0);
  EXPECT_EQ(sent.substr(0, sent.find("MAIL FROM")), WithHost(kAuthLogin));
  EXPECT_TRUE(server.ScriptFinished());
}

// A TLS 1.3 server in memory that, once the handshake is done, sends key
// updates (records that carry no data) for as long as it is read, up to
// kFloodMs: the stream below is ready all that time, and it waits, as a
// socket does, through the window's pump.
class KeyUpdateFlood final : public platform::ByteStream {
 public:
  static constexpr auto kFloodMs = std::chrono::milliseconds(3000);

  explicit KeyUpdateFlood(const test_support::ServerIdentity& identity) { tls_.Begin(identity, false); }

  bool SendAll(std::string_view bytes, unsigned) override {
    tls_.Feed(bytes);
    if (tls_.Handshake() == 1 && !floodStart_) floodStart_ = std::chrono::steady_clock::now();
    pending_ += tls_.Output();
    return true;
  }
  long Receive(char* buffer, std::size_t size) override {
    if (pending_.empty() && Flooding()) {
      tls_.KeyUpdates(64);
      pending_ = tls_.Output();
    }
    const std::size_t count = std::min(size, pending_.size());
    pending_.copy(buffer, count);
    pending_.erase(0, count);
    return static_cast<long>(count);
  }
  int WaitReadable(unsigned waitMs) override {
    return platform::PumpedWait(waitMs, [this](unsigned) { return !pending_.empty() || Flooding() ? 1 : 0; });
  }

 private:
  bool Flooding() const { return floodStart_ && std::chrono::steady_clock::now() - *floodStart_ < kFloodMs; }

  test_support::ServerTls tls_;
  std::string pending_;  // written by the server, not yet received
  std::optional<std::chrono::steady_clock::time_point> floodStart_;
};

int pumpCalls = 0;

TEST_F(TlsTest, RecordsWithoutDataEndTheWaitAtItsBound) {
  constexpr unsigned kWaitMs = 300;
  std::unique_ptr<platform::ByteStream> stream =
      std::make_unique<KeyUpdateFlood>(Certificates().Server(ServerCertificate::kGood));
  platform::CertificateCheck check;
  ASSERT_EQ(platform::StartTlsClient(stream, "localhost", {}, kTimeoutMs, check), platform::TlsResult::kOk);
  pumpCalls = 0;
  platform::SetWaitPump([] { return ++pumpCalls > 0; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream->WaitReadable(kWaitMs), 0);
  const auto spent = std::chrono::steady_clock::now() - start;
  platform::SetWaitPump(nullptr);
  EXPECT_LT(spent, std::chrono::milliseconds(kWaitMs + 500));
  // One call is due in every 20 ms; a third of them is enough.
  EXPECT_GE(pumpCalls, static_cast<int>(kWaitMs / platform::kPumpIntervalMs / 3));
}

// A TLS 1.2 server that asks for a new handshake before its greeting: the
// client is then in the middle of it when it sends EHLO. The handshake is
// carried out, and the certificate it presents is verified as the first one.
TEST_F(TlsTest, RenegotiationIsCarriedOutAndItsCertificateVerified) {
  const struct {
    const char* name;
    ServerCertificate certificate;
    bool accepted;
  } cases[] = {{"same certificate", ServerCertificate::kGood, true},
               {"other host name", ServerCertificate::kWrongHost, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Accept(AuthLoginAccepted(Script()
                                                        .StartTls(true)
                                                        .Renegotiate(Certificates().Server(c.certificate))
                                                        .Send("220 tls ready\r\n")
                                                        .Reply("250 AUTH LOGIN PLAIN\r\n")))
                               .Reply(kBye)},
                          Certificates().Server(ServerCertificate::kGood));
    ASSERT_EQ(Connect(server, "localhost", true), c.accepted) << session.lastErrorText;
    if (c.accepted) {
      EXPECT_EQ(session.SendMail("subject", "body", "to@example.com", {}, {}, "from@example.com", std::nullopt), "");
      session.Disconnect();
      EXPECT_TRUE(server.ScriptFinished());
    } else {
      EXPECT_FALSE(session.channel.IsOpen());
      ExpectNoPasswordOnTheWire(server.ReceivedOnTheWire(0));
    }
  }
}

}  // namespace
