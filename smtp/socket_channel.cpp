/*
 * Implements the session's one connection: a raw socket until the TCP connect succeeds, then a
 * byte stream that owns it, over which TLS may later start. Every send, receive and wait goes
 * through that stream and fails (false or -1) when there is none. Waits are counted for tests, and
 * a failed send or wait closes the connection when waits have been abandoned.
 */
#include "socket_channel.h"

#include <algorithm>
#include <utility>

#include "wait_pump.h"

namespace smtp {

bool SocketChannel::OpenSocket() {
  // A channel that is opened again first drops its previous connection, so the old socket is not
  // left open.
  CloseSocket();
  socket_ = platform::SocketCreate();
  return IsOpen();
}

bool SocketChannel::ConnectSocket(const TextValue& host, int port) {
  if (socket_ == platform::kInvalidSocket ||
      !platform::SocketConnect(socket_, host, port, kConnectTimeoutMs))
    return false;
  // The handle moves into the stream and socket_ turns invalid, so from here the stream alone owns
  // and closes it.
  stream_ = platform::MakeTcpStream(std::exchange(socket_, platform::kInvalidSocket));
  host_ = platform::TlsHostName(host);
  return true;
}

platform::TlsResult SocketChannel::StartTls(std::span<const platform::CertificateFingerprint> accepted,
                                            unsigned timeoutMs, platform::CertificateCheck& check) {
  // Cleared before the early failure return, so a caller never reads the check of an earlier
  // handshake.
  check = {};
  if (stream_ == nullptr) return platform::TlsResult::kHandshakeFailed;
  const platform::TlsResult result = platform::StartTlsClient(stream_, host_, accepted, timeoutMs, check);
  tls_ = result == platform::TlsResult::kOk;
  return result;
}

void SocketChannel::Attach(std::unique_ptr<platform::ByteStream> stream) {
  CloseSocket();
  stream_ = std::move(stream);
}

bool SocketChannel::SendBytes(std::string_view bytes) {
  if (stream_ != nullptr && stream_->SendAll(bytes, sendStallMs)) return true;
  DropIfAbandoned();
  return false;
}

long SocketChannel::ReceiveBytes(char* buffer, std::size_t size) {
  return stream_ != nullptr ? stream_->Receive(buffer, size) : -1;
}

bool SocketChannel::PollReadable(bool& readable) { return WaitReadable(0, readable); }

bool SocketChannel::WaitReadable(unsigned waitMs, bool& readable) {
  // A zero wait counts as a look (PollReadable), any other as a wait.
  ++(waitMs == 0 ? waitCount.looks : waitCount.waits);
  waitCount.longestMs = std::max(waitCount.longestMs, waitMs);
  const int result = stream_ != nullptr ? stream_->WaitReadable(waitMs) : -1;
  // A result of 1 means readable, 0 an expired wait, and below 0 a failure.
  readable = result == 1;
  if (result < 0) DropIfAbandoned();
  return result >= 0;
}

void SocketChannel::DropIfAbandoned() {
  // The user closed the program during a wait: the connection goes at once,
  // and nothing later waits on it, not even the QUIT of the teardown.
  if (platform::WaitsAbandoned()) CloseSocket();
}

void SocketChannel::CloseSocket() {
  stream_.reset();
  tls_ = false;
  if (socket_ == platform::kInvalidSocket) return;
  platform::SocketClose(socket_);
  socket_ = platform::kInvalidSocket;
}

}  // namespace smtp
