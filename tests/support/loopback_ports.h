#pragma once
#include <vector>

#include "tcp_socket.h"

// Ports on 127.0.0.1 for the tests' own servers, the fuzz targets, the
// benchmarks and the soak run; never a fixed port.
namespace test_support {

// A TCP socket on 127.0.0.1 at a port of the system's choosing (port 0),
// closed when the object goes.
class LoopbackListener {
 public:
  // Bound but not listening: every connect to the port is refused, and no
  // other program can take the port while the object lives.
  static constexpr int kRefusing = -1;

  // backlog: the connections the system queues before they are accepted (0
  // still queues one), or kRefusing.
  explicit LoopbackListener(int backlog = 16);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // 0 when no socket could be bound, or set listening.
  int Port() const { return port_; }
  platform::SocketHandle Handle() const { return socket_; }
  // The next connection, waiting at most waitMs; kInvalidSocket when none
  // came. The caller closes it (platform::SocketClose).
  platform::SocketHandle Accept(unsigned waitMs = 5000) const;

 private:
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  int port_ = 0;
};

// A listener whose queue of pending connections is full: a connect to it
// neither completes nor is refused, so only a connect time-out ends it.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  int Port() const { return listener_.Port(); }

 private:
  LoopbackListener listener_{0};
  platform::SocketHandle filler_ = platform::kInvalidSocket;  // the connection that fills the queue
};

// count different TCP ports on 127.0.0.1 that were free a moment ago, for a
// server that cannot listen on port 0 and tell which port it got. Another
// program may take one before the server does: start again with new ports
// when listening fails. Empty when no socket could be bound.
std::vector<int> UnusedLoopbackPorts(int count);

}  // namespace test_support
