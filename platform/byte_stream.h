#pragma once
#include <cstddef>
#include <string_view>

namespace platform {

// A connected byte stream: plain TCP, TLS over another stream, or memory in
// tests. Failures are result values; nothing here raises a signal or an
// exception. Destroying a stream closes it without waiting.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Hands over every byte of the run. False on an error, or when no byte
  // could be handed over for stallMs (0: only what is taken without waiting).
  virtual bool SendAll(std::string_view bytes, unsigned stallMs) = 0;

  // One receive: the count received, 0 when the peer has closed, -1 on
  // failure. Blocks only when WaitReadable would answer 0.
  virtual long Receive(char* buffer, std::size_t size) = 0;

  // Waits at most waitMs until Receive has something to give: bytes that the
  // stream holds already count, not only those waiting in the socket.
  // 1 ready, 0 not in time, -1 failure.
  virtual int WaitReadable(unsigned waitMs) = 0;
};

}  // namespace platform
