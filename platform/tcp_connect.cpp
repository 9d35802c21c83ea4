#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "call_in_time.h"
#include "clock.h"
#include "name_lookup.h"
#include "socket_steps.h"
#include "wait_pump.h"

namespace platform {
namespace {

using Addresses = std::vector<sockaddr_storage>;

// The system's resolver: every IPv4 and IPv6 address of the name.
Addresses SystemLookUp(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return {};
  Addresses found;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    found.push_back(address);
  }
  freeaddrinfo(list);
  return found;
}

// Set before any connect and read by the connects alone.
NameLookUp nameLookUp = &SystemLookUp;

// A literal's one address, else every address of the name, IPv4 first.
Addresses Resolve(const std::string& host) {
  if (const std::optional<sockaddr_storage> literal = ParseAddressLiteral(host)) return {*literal};
  Addresses found = nameLookUp(host);
  std::stable_partition(found.begin(), found.end(),
                        [](const sockaddr_storage& a) { return a.ss_family == AF_INET; });
  return found;
}

// The address family of the socket, or -1 when it cannot be had.
int SocketFamily(SocketHandle socket) {
  sockaddr_storage own{};
  socklen_t length = sizeof own;
  const int result = getsockname(static_cast<NativeSocket>(socket), reinterpret_cast<sockaddr*>(&own), &length);
  return result == 0 ? own.ss_family : -1;
}

void SetPort(sockaddr_storage& address, int port) {
  const auto port16 = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  if (address.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = port16;
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = port16;
  }
}

// The standard text of an address, as getnameinfo writes it; the zone of an
// IPv6 address is left out, since certificates name none.
std::string AddressText(sockaddr_storage address) {
  socklen_t length = sizeof(sockaddr_in);
  if (address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_scope_id = 0;
    length = sizeof(sockaddr_in6);
  }
  char text[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return {};
  return text;
}

}  // namespace

void SetNameLookUp(NameLookUp lookUp) { nameLookUp = lookUp != nullptr ? lookUp : &SystemLookUp; }

std::string TlsHostName(const std::string& host) {
  if (ResolvesWithoutLookUp(host)) {
    // The literal's one address, found as Resolve finds it.
    const Addresses addresses = Resolve(host);
    if (!addresses.empty()) {
      if (std::string text = AddressText(addresses.front()); !text.empty()) return text;
    }
  }
  if (host.size() > 1 && host.back() == '.') return host.substr(0, host.size() - 1);
  return host;
}

bool SocketConnect(SocketHandle& socket, const std::string& host, int port, unsigned timeoutMs) {
  const std::uint32_t start = TickCount();
  if (WaitsAbandoned()) return false;
  // Only a look-up can block for long: it runs within the time.
  Addresses addresses = ResolvesWithoutLookUp(host)
                            ? Resolve(host)
                            : CallInTime([host] { return Resolve(host); }, timeoutMs).value_or(Addresses());
  bool fresh = true;  // the socket has not been tried yet
  for (sockaddr_storage& address : addresses) {
    const unsigned left = MillisecondsLeft(start, timeoutMs);
    if (left == 0 || WaitsAbandoned()) return false;
    // A socket of the address's family, and a new one after a failed try.
    if (!fresh || SocketFamily(socket) != address.ss_family) {
      const SocketHandle replacement = NewStreamSocket(address.ss_family);
      if (replacement == kInvalidSocket) return false;
      SocketClose(socket);
      socket = replacement;
    }
    fresh = false;
    SetPort(address, port);
    if (ConnectTo(static_cast<NativeSocket>(socket), address, left)) return true;
  }
  return false;
}

}  // namespace platform
