#pragma once
#include <optional>
#include <string>

#include "socket_api.h"
#include "tcp_socket.h"

// The steps of SocketConnect that each system takes its own way, defined in
// its tcp_socket.cpp; tcp_connect.cpp puts them together.
namespace platform {

// Whether host is an address literal, whose address needs no look-up; a
// name is looked up on a thread of its own, within the time.
bool ResolvesWithoutLookUp(const std::string& host);

// The address of a literal in the forms the system's own parser takes, or
// nullopt; other names go to the resolver.
std::optional<sockaddr_storage> ParseAddressLiteral(const std::string& host);

// A new stream socket of the family, or kInvalidSocket.
SocketHandle NewStreamSocket(int family);

// Connects to address (its port set) within timeoutMs; the socket is left
// blocking when connected.
bool ConnectTo(NativeSocket socket, const sockaddr_storage& address, unsigned timeoutMs);

}  // namespace platform
