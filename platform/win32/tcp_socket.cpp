#include "tcp_socket.h"

#include <algorithm>
#include <climits>

#include "clock.h"
#include "socket_steps.h"
#include "wait_pump.h"

namespace platform {
namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

timeval Interval(unsigned ms) {
  timeval interval;
  interval.tv_sec = static_cast<long>(ms / 1000);
  interval.tv_usec = static_cast<long>(ms % 1000) * 1000;
  return interval;
}

bool SetBlocking(SOCKET socket, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// select on one socket within waitMs, with the window's pump between slices:
// 1 ready, 0 not in time, -1 failure. Windows Sockets reports a failed
// connect in the exception set, not the write set.
int SelectFor(SOCKET socket, bool forWriting, unsigned waitMs) {
  return PumpedWait(waitMs, [socket, forWriting](unsigned sliceMs) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval limit = Interval(sliceMs);
    const int result = select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr,
                              forWriting ? &failed : nullptr, &limit);
    if (result == SOCKET_ERROR || (forWriting && FD_ISSET(socket, &failed))) return -1;
    return result > 0 ? 1 : 0;
  });
}

}  // namespace

// A dotted IPv4 address as inet_addr takes it; an IPv6 literal goes to the
// resolver, which takes it without any look-up.
std::optional<sockaddr_storage> ParseAddressLiteral(const std::string& host) {
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  v4->sin_addr.s_addr = inet_addr(host.c_str());
  if (v4->sin_addr.s_addr == INADDR_NONE) return std::nullopt;
  v4->sin_family = AF_INET;
  return address;
}

bool ResolvesWithoutLookUp(const std::string& host) {
  if (inet_addr(host.c_str()) != INADDR_NONE) return true;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
  freeaddrinfo(list);
  return true;
}

SocketHandle NewStreamSocket(int family) {
  const SOCKET socket = ::socket(family, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) return kInvalidSocket;
  // No send buffer: send hands the bytes straight to the stack. Without
  // Nagle's delay each command line then leaves at once instead of waiting
  // for the server's delayed acknowledgement of the previous one.
  int zero = 0, on = 1;
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&zero), sizeof zero);
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<SocketHandle>(socket);
}

bool ConnectTo(NativeSocket socket, const sockaddr_storage& address, unsigned timeoutMs) {
  const int length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (!SetBlocking(socket, false)) return false;
  bool connected = connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK && SelectFor(socket, true, timeoutMs) == 1) {
    int error = 0;
    int size = sizeof error;
    connected = getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
                error == 0;
  }
  return SetBlocking(socket, true) && connected;
}

bool StartSocketService() {
  WSADATA data;
  if (WSAStartup(0x0101, &data) != 0) return false;
  if (data.wVersion != 0x0101) {
    WSACleanup();
    return false;
  }
  return true;
}

SocketHandle SocketCreate() { return NewStreamSocket(AF_INET); }

bool SocketSendAll(SocketHandle socket, const char* bytes, std::size_t length, unsigned stallMs) {
  // Non-blocking for the run, so that a peer that stops reading costs at
  // most stallMs instead of a send that never returns.
  const SOCKET native = Native(socket);
  if (!SetBlocking(native, false)) return false;
  bool sentAll = true;
  while (length > 0) {
    const int piece = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
    const int sent = send(native, bytes, piece, 0);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<std::size_t>(sent);
      continue;
    }
    const int error = sent == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK && SelectFor(native, true, stallMs) == 1) continue;
    sentAll = false;
    break;
  }
  return SetBlocking(native, true) && sentAll;
}

long SocketReceive(SocketHandle socket, char* buffer, std::size_t size) {
  const int received =
      recv(Native(socket), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  return received == SOCKET_ERROR ? -1 : received;
}

int SocketWaitReadable(SocketHandle socket, unsigned waitMs) {
  if (socket == kInvalidSocket) return -1;
  return SelectFor(Native(socket), false, waitMs);
}

void SocketClose(SocketHandle socket) {
  if (socket != kInvalidSocket) closesocket(Native(socket));
}

std::string LocalHostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return {};
  name[sizeof name - 1] = '\0';
  return name;
}

}  // namespace platform
