#include "tcp_socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "clock.h"
#include "socket_steps.h"
#include "wait_pump.h"

namespace platform {

namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// poll of one socket for events, resumed after signals, within waitMs in all
// and with the window's pump between slices: 1 ready, 0 time out, -1 failure.
int PollFor(int fd, short events, unsigned waitMs) {
  if (fd < 0) return -1;
  return PumpedWait(waitMs, [fd, events](unsigned sliceMs) {
    const std::uint32_t start = TickCount();
    for (;;) {
      pollfd entry{fd, events, 0};
      const unsigned left = MillisecondsLeft(start, sliceMs);
      const int result = poll(&entry, 1, static_cast<int>(std::min<unsigned>(left, INT_MAX)));
      if (result > 0) return (entry.revents & POLLNVAL) != 0 ? -1 : 1;
      if (result == 0) return 0;
      if (errno != EINTR) return -1;
    }
  });
}

bool SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

}  // namespace

// A dotted IPv4 address as it stands (the forms inet_addr takes) or an IPv6
// literal, with its zone (RFC 4007, 11) by interface name or number, which
// the connect keeps; only a numeric host is taken, so nothing is looked up.
std::optional<sockaddr_storage> ParseAddressLiteral(const std::string& host) {
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_aton(host.c_str(), &v4->sin_addr) != 0) {
    v4->sin_family = AF_INET;
    return address;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return std::nullopt;
  std::memcpy(&address, list->ai_addr, std::min<std::size_t>(list->ai_addrlen, sizeof address));
  freeaddrinfo(list);
  return address;
}

bool ResolvesWithoutLookUp(const std::string& host) { return ParseAddressLiteral(host).has_value(); }

SocketHandle NewStreamSocket(int family) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kInvalidSocket;
  // Commands are short lines sent whole and answered one by one: waiting to
  // merge them with later bytes only delays the reply. The send buffer stays
  // at the system's size.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool ConnectTo(NativeSocket fd, const sockaddr_storage& address, unsigned timeoutMs) {
  const socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // Non-blocking only for the connect, so that it can be given up in time.
  if (!SetNonBlocking(fd, true)) return false;
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EINTR) && PollFor(fd, POLLOUT, timeoutMs) == 1) {
    int error = 0;
    socklen_t size = sizeof error;
    connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  return SetNonBlocking(fd, false) && connected;
}

bool StartSocketService() { return true; }

SocketHandle SocketCreate() { return NewStreamSocket(AF_INET); }

bool SocketSendAll(SocketHandle socket, const char* bytes, std::size_t length, unsigned stallMs) {
  while (length > 0) {
    const ssize_t sent = send(Fd(socket), bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<std::size_t>(sent);
    } else if (sent == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) ||
               (errno != EINTR && PollFor(Fd(socket), POLLOUT, stallMs) != 1)) {
      return false;
    }
  }
  return true;
}

long SocketReceive(SocketHandle socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t received = recv(Fd(socket), buffer, size, 0);
    if (received >= 0) return static_cast<long>(received);
    if (errno != EINTR) return -1;
  }
}

int SocketWaitReadable(SocketHandle socket, unsigned waitMs) {
  return PollFor(Fd(socket), POLLIN, waitMs);
}

void SocketClose(SocketHandle socket) {
  if (socket != kInvalidSocket) close(Fd(socket));
}

std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
