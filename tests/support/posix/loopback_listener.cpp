#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "loopback_ports.h"

namespace test_support {

LoopbackListener::LoopbackListener(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socket_ = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Any failing step returns with port_ still 0, which is how callers see the failure; the socket
  // stays open until the destructor closes it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (backlog != kRefusing && listen(fd, backlog) != 0))
    return;
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ != platform::kInvalidSocket) close(static_cast<int>(socket_));
}

platform::SocketHandle LoopbackListener::Accept(unsigned waitMs) const {
  pollfd ready{static_cast<int>(socket_), POLLIN, 0};
  int result;
  // A poll interrupted by a signal is retried with the full wait again.
  while ((result = poll(&ready, 1, static_cast<int>(waitMs))) < 0 && errno == EINTR) {
  }
  if (result != 1) return platform::kInvalidSocket;
  const int accepted = accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
  return accepted < 0 ? platform::kInvalidSocket : accepted;
}

}  // namespace test_support
