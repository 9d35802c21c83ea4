#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "byte_stream.h"
#include "tcp_socket.h"
#include "text_value.h"
#include "tls_stream.h"

namespace smtp {

// How long a TCP connect may take before it is given up.
inline constexpr unsigned kConnectTimeoutMs = 10000;
// How long a send may go without the server taking a byte.
inline constexpr unsigned kSendStallMs = 60000;

// The one connection of a session: a TCP socket, later perhaps with TLS over
// it. Nothing here closes the connection on a failure; closing is the
// session's business.
class SocketChannel {
 public:
  SocketChannel() = default;
  ~SocketChannel() { CloseSocket(); }
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  // Closes any open connection first, then creates a new socket.
  bool OpenSocket();
  // An address literal is used as it is; a name is resolved and its
  // addresses tried in turn, IPv4 first (platform::SocketConnect). False when
  // the name does not resolve or no connect succeeds (the socket then stays
  // open).
  bool ConnectSocket(const TextValue& host, int port);
  // TLS over the connection to the host it was made to (RFC 8314 from the
  // start, RFC 3207 after STARTTLS); see platform::StartTlsClient.
  platform::TlsResult StartTls(std::span<const platform::CertificateFingerprint> accepted, unsigned timeoutMs,
                               platform::CertificateCheck& check);
  // Takes stream as the connection, in place of a socket (tests).
  void Attach(std::unique_ptr<platform::ByteStream> stream);

  // Every byte of the run, or false; a server that takes nothing for
  // sendStallMs fails the send.
  bool SendBytes(std::string_view bytes);
  // One receive: count, 0 when the server has closed, -1 on failure.
  long ReceiveBytes(char* buffer, std::size_t size);
  // Looks without waiting whether there is something to receive (bytes that
  // TLS has decrypted already count); false on failure.
  bool PollReadable(bool& readable);
  // Waits at most waitMs for something to receive; false on failure.
  bool WaitReadable(unsigned waitMs, bool& readable);
  // Closes the connection; TLS says close_notify when it can without waiting.
  void CloseSocket();

  bool IsOpen() const { return stream_ != nullptr || socket_ != platform::kInvalidSocket; }
  bool IsTls() const { return tls_; }

  unsigned sendStallMs = kSendStallMs;

  // The waits for something to receive so far: looks without waiting,
  // waits, and the longest wait asked for (tests watch them).
  struct WaitCount {
    int looks = 0;
    int waits = 0;
    unsigned longestMs = 0;
  };
  WaitCount waitCount;

 private:
  void DropIfAbandoned();

  platform::SocketHandle socket_ = platform::kInvalidSocket;  // until connected
  std::unique_ptr<platform::ByteStream> stream_;              // once connected
  TextValue host_;                                            // as TLS checks it: TlsHostName
  bool tls_ = false;
};

}  // namespace smtp
