#pragma once
// The system's socket interface, for the socket code that both systems share.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {
using NativeSocket = SOCKET;
}  // namespace platform
