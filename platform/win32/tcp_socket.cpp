#include "tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "call_in_time.h"
#include "clock.h"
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

using Addresses = std::vector<sockaddr_storage>;

// A dotted IPv4 address as inet_addr takes it, or an IPv6 literal, without any
// look-up; else every address of the name, IPv4 first.
Addresses Resolve(const std::string& host) {
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  v4->sin_addr.s_addr = inet_addr(host.c_str());
  if (v4->sin_addr.s_addr != INADDR_NONE) {
    v4->sin_family = AF_INET;
    return {address};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
  Addresses found;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    found.push_back(address);
  }
  freeaddrinfo(list);
  std::stable_partition(found.begin(), found.end(),
                        [](const sockaddr_storage& a) { return a.ss_family == AF_INET; });
  return found;
}

bool IsLiteral(const std::string& host) {
  if (inet_addr(host.c_str()) != INADDR_NONE) return true;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
  freeaddrinfo(list);
  return true;
}

SOCKET NewSocket(int family) {
  const SOCKET socket = ::socket(family, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) return socket;
  // No send buffer: send hands the bytes straight to the stack. Without
  // Nagle's delay each command line then leaves at once instead of waiting
  // for the server's delayed acknowledgement of the previous one.
  int zero = 0, on = 1;
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&zero), sizeof zero);
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

// One address, within timeoutMs; the socket is left blocking when connected.
bool ConnectTo(SOCKET socket, const sockaddr_storage& address, unsigned timeoutMs) {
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

}  // namespace

bool StartSocketService() {
  WSADATA data;
  if (WSAStartup(0x0101, &data) != 0) return false;
  if (data.wVersion != 0x0101) {
    WSACleanup();
    return false;
  }
  return true;
}

SocketHandle SocketCreate() {
  const SOCKET socket = NewSocket(AF_INET);
  return socket == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(socket);
}

bool SocketConnect(SocketHandle& socket, const std::string& host, int port, unsigned timeoutMs) {
  const std::uint32_t start = TickCount();
  if (WaitsAbandoned()) return false;
  Addresses addresses =
      IsLiteral(host) ? Resolve(host) : CallInTime([host] { return Resolve(host); }, timeoutMs).value_or(Addresses());
  bool fresh = true;  // the socket has not been tried yet
  for (sockaddr_storage& address : addresses) {
    const unsigned left = MillisecondsLeft(start, timeoutMs);
    if (left == 0 || WaitsAbandoned()) return false;
    // A socket of the address's family, and a new one after a failed try.
    sockaddr_storage current{};
    int length = sizeof current;
    if (!fresh || getsockname(Native(socket), reinterpret_cast<sockaddr*>(&current), &length) != 0 ||
        current.ss_family != address.ss_family) {
      const SOCKET replacement = NewSocket(address.ss_family);
      if (replacement == INVALID_SOCKET) return false;
      SocketClose(socket);
      socket = static_cast<SocketHandle>(replacement);
    }
    fresh = false;
    const u_short port16 = htons(static_cast<u_short>(port & 0xFFFF));
    if (address.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = port16;
    } else {
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = port16;
    }
    if (ConnectTo(Native(socket), address, left)) return true;
  }
  return false;
}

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
