// TLS on Schannel against loopback servers (tls_test_server.py) whose
// certificates come from a CA that this Wine prefix's user trusts. Run by
// tls_test.sh, which passes each server's port in MAILSENDER_TLS_PORT_<NAME>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tcp_socket.h"
#include "tls_stream.h"
#include "wait_pump.h"

namespace {

using platform::TlsResult;
using Clock = std::chrono::steady_clock;

const bool socketsStarted = platform::StartSocketService();
constexpr unsigned kHandshakeMs = 10000;
constexpr unsigned kWaitMs = 5000;

std::unique_ptr<platform::ByteStream> Connect(const std::string& server) {
  const char* port = std::getenv(("MAILSENDER_TLS_PORT_" + server).c_str());
  if (!socketsStarted || port == nullptr) return nullptr;
  platform::SocketHandle socket = platform::SocketCreate();
  if (!platform::SocketConnect(socket, "localhost", std::atoi(port), kWaitMs)) {
    platform::SocketClose(socket);
    return nullptr;
  }
  return platform::MakeTcpStream(socket);
}

// Receives size bytes, in receives of at most piece bytes, each after a wait
// of at most waitMs; fewer if the stream fails, ends or keeps nothing ready.
std::string ReceiveBytes(platform::ByteStream& stream, std::size_t size, unsigned waitMs, std::size_t piece) {
  std::string received;
  while (received.size() < size) {
    if (stream.WaitReadable(waitMs) != 1) break;
    char buffer[16384];
    const long count = stream.Receive(buffer, std::min({sizeof buffer, piece, size - received.size()}));
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  return received;
}

const std::string kGreeting = "220 ready\r\n";

// The server greets in the packet of the handshake's last flight, so the
// greeting arrives with the handshake, and answers a line with the line
// twice, in one record.
void ExpectGreetingAndEcho(platform::ByteStream& stream) {
  EXPECT_EQ(ReceiveBytes(stream, kGreeting.size(), kWaitMs, kGreeting.size()), kGreeting);
  const std::string line = "EHLO localhost\r\n";
  ASSERT_TRUE(stream.SendAll(line, kWaitMs));
  ASSERT_EQ(stream.WaitReadable(kWaitMs), 1);
  // Once the first byte is received the whole record is decrypted, and the
  // socket holds nothing more: every byte left must count as readable at once.
  EXPECT_EQ(ReceiveBytes(stream, 2 * line.size(), 0, 1), line + line);
  // Several records each way.
  const std::string longLine = std::string(70000, 'x') + "\r\n";
  ASSERT_TRUE(stream.SendAll(longLine, kWaitMs));
  EXPECT_EQ(ReceiveBytes(stream, 2 * longLine.size(), kWaitMs, 16384), longLine + longLine);
}

struct Case {
  const char* server;
  TlsResult expected;
  unsigned faults = 0;  // what the check of the certificate finds
  const char* host = "localhost";  // as typed, for the check; the connect is to localhost
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.server << " as " << test.host; }

class Handshake : public testing::TestWithParam<Case> {};

// A certificate that fails is taken once its fingerprint is agreed to, on
// a new connection: the fingerprint of the first handshake's check.
TEST_P(Handshake, GivesTheResultOfTheServersCertificateInTime) {
  const Case& test = GetParam();
  std::unique_ptr<platform::ByteStream> stream = Connect(test.server);
  ASSERT_NE(stream, nullptr);
  const platform::ByteStream* plain = stream.get();
  const Clock::time_point start = Clock::now();
  platform::CertificateCheck check;
  ASSERT_EQ(platform::StartTlsClient(stream, platform::TlsHostName(test.host), {}, kHandshakeMs, check),
            test.expected);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHandshakeMs));
  EXPECT_EQ(check.faults, test.faults);
  if (test.expected == TlsResult::kOk) {
    ExpectGreetingAndEcho(*stream);
    return;
  }
  EXPECT_EQ(stream.get(), plain);  // left as it was
  if (test.expected != TlsResult::kCertificateRejected) return;
  EXPECT_NE(check.fingerprint, platform::CertificateFingerprint{});
  std::unique_ptr<platform::ByteStream> again = Connect(test.server);
  ASSERT_NE(again, nullptr);
  const platform::CertificateFingerprint agreed[] = {check.fingerprint};
  platform::CertificateCheck checkAgain;
  ASSERT_EQ(platform::StartTlsClient(again, platform::TlsHostName(test.host), agreed, kHandshakeMs, checkAgain),
            TlsResult::kOk);
  EXPECT_EQ(checkAgain.fingerprint, check.fingerprint);
  ExpectGreetingAndEcho(*again);
}

// Each bad certificate fails for one reason only. Names count only as
// browsers read them: from the subjectAltName (never the CN), without
// partial wildcards, an address (in any form the connect takes) only from an
// IP entry. A server that hangs up or sends an alert in the handshake fails
// it. TLS 1.1 is refused: Wine's Schannel negotiates it whatever versions it
// is asked for.
INSTANTIATE_TEST_SUITE_P(
    Servers, Handshake,
    testing::Values(Case{"TRUSTED", TlsResult::kOk}, Case{"TRUSTED", TlsResult::kOk, 0, "127.0.0.1"},
                    Case{"TRUSTED", TlsResult::kOk, 0, "127.1"},
                    Case{"TRUSTED", TlsResult::kOk, 0, "localhost."},
                    Case{"DNSADDRESS", TlsResult::kCertificateRejected, platform::kOtherName, "127.0.0.1"},
                    Case{"NUMERICNAME", TlsResult::kCertificateRejected, platform::kOtherName, "127.1"},
                    Case{"CNONLY", TlsResult::kCertificateRejected, platform::kOtherName},
                    Case{"PARTIALWILDCARD", TlsResult::kCertificateRejected, platform::kOtherName, "www.example.com"},
                    Case{"ASKCERT", TlsResult::kOk},
                    Case{"UNTRUSTED", TlsResult::kCertificateRejected, platform::kUntrustedIssuer},
                    Case{"WRONGHOST", TlsResult::kCertificateRejected, platform::kOtherName},
                    Case{"SELFSIGNED", TlsResult::kCertificateRejected, platform::kUntrustedIssuer},
                    Case{"EXPIRED", TlsResult::kCertificateRejected, platform::kOutOfDate},
                    Case{"HANGUP", TlsResult::kHandshakeFailed},
                    Case{"NEEDCERT", TlsResult::kHandshakeFailed},
                    Case{"TLS11", TlsResult::kHandshakeFailed}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string host = info.param.host;
      std::replace_if(
          host.begin(), host.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return std::string(info.param.server) + "_" + host;
    });

TEST(Handshake, WithAServerThatNeverAnswersEndsAtTheTimeOut) {
  std::unique_ptr<platform::ByteStream> stream = Connect("SILENT");
  ASSERT_NE(stream, nullptr);
  constexpr unsigned kTimeOutMs = 700;
  const Clock::time_point start = Clock::now();
  platform::CertificateCheck check;
  EXPECT_EQ(platform::StartTlsClient(stream, "localhost", {}, kTimeOutMs, check), TlsResult::kHandshakeFailed);
  const Clock::duration spent = Clock::now() - start;
  EXPECT_GE(spent, std::chrono::milliseconds(kTimeOutMs - 50));
  EXPECT_LT(spent, std::chrono::milliseconds(kTimeOutMs + 1000));
}

TEST(TlsStream, EndsAtTheServersCloseNotify) {
  std::unique_ptr<platform::ByteStream> stream = Connect("TRUSTED");
  ASSERT_NE(stream, nullptr);
  platform::CertificateCheck check;
  ASSERT_EQ(platform::StartTlsClient(stream, "localhost", {}, kHandshakeMs, check), TlsResult::kOk);
  EXPECT_EQ(ReceiveBytes(*stream, kGreeting.size(), kWaitMs, kGreeting.size()), kGreeting);
  ASSERT_TRUE(stream->SendAll("QUIT\r\n", kWaitMs));
  ASSERT_EQ(stream->WaitReadable(kWaitMs), 1);
  char byte;
  EXPECT_EQ(stream->Receive(&byte, 1), 0);
}

// A server that asks for a renegotiation after its first answer and waits
// for it. Schannel proper renegotiates and the session goes on; Wine's
// cannot, and the wait then fails at once rather than at the handshake's
// bound.
TEST(TlsStream, ARenegotiationGoesOnOrFailsAtOnce) {
  std::unique_ptr<platform::ByteStream> stream = Connect("RENEGOTIATE");
  ASSERT_NE(stream, nullptr);
  platform::CertificateCheck check;
  ASSERT_EQ(platform::StartTlsClient(stream, "localhost", {}, kHandshakeMs, check), TlsResult::kOk);
  EXPECT_EQ(ReceiveBytes(*stream, kGreeting.size(), kWaitMs, kGreeting.size()), kGreeting);
  const std::string line = "EHLO localhost\r\n";
  ASSERT_TRUE(stream->SendAll(line, kWaitMs));
  EXPECT_EQ(ReceiveBytes(*stream, 2 * line.size(), kWaitMs, 2 * line.size()), line + line);
  constexpr unsigned kRenegotiationWaitMs = 1000;
  const Clock::time_point start = Clock::now();
  const int ready = stream->WaitReadable(kRenegotiationWaitMs);
  if (ready == -1) {
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kRenegotiationWaitMs / 2));
  } else {
    EXPECT_EQ(ready, 0);
    ASSERT_TRUE(stream->SendAll(line, kWaitMs));
    EXPECT_EQ(ReceiveBytes(*stream, 2 * line.size(), kWaitMs, 2 * line.size()), line + line);
  }
}

// The stream below a TLS stream: passes everything through until the flood
// starts; from then on a byte arrives every millisecond and none of them
// ever completes a record, so nothing decrypted comes of them, as with a
// peer that keeps sending records without data. Its wait is pumped, as the
// socket's is.
class FloodingStream final : public platform::ByteStream {
 public:
  explicit FloodingStream(std::unique_ptr<platform::ByteStream> lower) : lower_(std::move(lower)) {}
  void StartFlood() { flooding_ = true; }

  bool SendAll(std::string_view bytes, unsigned stallMs) override { return lower_->SendAll(bytes, stallMs); }
  long Receive(char* buffer, std::size_t size) override {
    if (!flooding_) return lower_->Receive(buffer, size);
    // The header of an application data record of the largest size.
    static constexpr char kHeader[] = {23, 3, 3, 0x48, 0x00};
    *buffer = given_ < sizeof kHeader ? kHeader[given_] : 0;
    ++given_;
    return 1;
  }
  int WaitReadable(unsigned waitMs) override {
    if (!flooding_) return lower_->WaitReadable(waitMs);
    return platform::PumpedWait(waitMs, [](unsigned) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 1;
    });
  }

 private:
  std::unique_ptr<platform::ByteStream> lower_;
  bool flooding_ = false;
  std::size_t given_ = 0;
};

int pumpCalls = 0;

TEST(TlsStream, AWaitEndsAtItsDeadlineWhileBytesWithoutDataKeepComing) {
  std::unique_ptr<platform::ByteStream> plain = Connect("TRUSTED");
  ASSERT_NE(plain, nullptr);
  auto flooding = std::make_unique<FloodingStream>(std::move(plain));
  FloodingStream& below = *flooding;
  std::unique_ptr<platform::ByteStream> stream = std::move(flooding);
  platform::CertificateCheck check;
  ASSERT_EQ(platform::StartTlsClient(stream, "localhost", {}, kHandshakeMs, check), TlsResult::kOk);
  EXPECT_EQ(ReceiveBytes(*stream, kGreeting.size(), kWaitMs, kGreeting.size()), kGreeting);
  below.StartFlood();
  platform::SetWaitPump([] {
    ++pumpCalls;
    return true;
  });
  constexpr unsigned kBoundMs = 300;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(stream->WaitReadable(kBoundMs), 0);
  const Clock::duration spent = Clock::now() - start;
  platform::SetWaitPump(nullptr);
  EXPECT_GE(spent, std::chrono::milliseconds(kBoundMs - 50));
  EXPECT_LT(spent, std::chrono::milliseconds(kBoundMs + 500));
  EXPECT_GE(pumpCalls, 5);  // every kPumpIntervalMs
}

}  // namespace
