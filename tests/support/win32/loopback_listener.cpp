#include <winsock2.h>

#include "loopback_ports.h"

namespace test_support {

LoopbackListener::LoopbackListener(int backlog) {
  const SOCKET handle = socket(AF_INET, SOCK_STREAM, 0);
  if (handle == INVALID_SOCKET) return;
  // The handle is stored before binding, so the destructor closes it even when a step below fails.
  socket_ = static_cast<platform::SocketHandle>(handle);
  // address{} leaves port 0, so bind picks a free port, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (backlog != kRefusing && listen(handle, backlog) != 0))
    return;
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (socket_ != platform::kInvalidSocket) closesocket(static_cast<SOCKET>(socket_));
}

platform::SocketHandle LoopbackListener::Accept(unsigned waitMs) const {
  const SOCKET handle = static_cast<SOCKET>(socket_);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(handle, &ready);
  // E.g. 2500 ms becomes 2 s and 500000 µs.
  timeval limit{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000 * 1000)};
  // A timeout or an error both give kInvalidSocket.
  if (select(0, &ready, nullptr, nullptr, &limit) != 1) return platform::kInvalidSocket;
  const SOCKET accepted = accept(handle, nullptr, nullptr);
  return accepted == INVALID_SOCKET ? platform::kInvalidSocket : static_cast<platform::SocketHandle>(accepted);
}

}  // namespace test_support
