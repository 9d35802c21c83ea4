#pragma once
// The system's socket interface, for the socket code that both systems share.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {
using NativeSocket = int;
}  // namespace platform
