#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_stream.h"

// A blocking IPv4 TCP stream socket. No operation here raises a signal or an
// exception; failures are result values.
namespace platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Starts the socket service of the process (a no-op where there is none).
// False when it could not be started; SocketCreate then fails.
bool StartSocketService();

// An AF_INET stream socket, or kInvalidSocket when none can be made.
SocketHandle SocketCreate();

// Connects to a dotted IPv4 address or an IPv6 literal as given, or else to
// the addresses the host name resolves to, IPv4 first, one after the other
// until one answers. The port keeps its low 16 bits. socket may be replaced
// by one of another family or a fresh one after a failed try. Gives up after
// timeoutMs in all; false when the name does not resolve (no connection is
// then attempted), every connection is refused, or the time runs out.
bool SocketConnect(SocketHandle& socket, const std::string& host, int port, unsigned timeoutMs);

// The name a certificate must bear for host, read as SocketConnect reads it:
// an address literal in any form the connect takes (127.1 and 2130706433
// are 127.0.0.1) becomes the address's standard text, which inet_pton reads
// back (IPv6 without a zone); a name loses one trailing dot, which SNI and
// certificates never carry (RFC 6066, 3).
std::string TlsHostName(const std::string& host);

// Hands over every byte of the run, retrying short and interrupted sends;
// false on any error (a peer that has gone raises no signal), or when the
// socket took no byte for stallMs (0: only what it takes without waiting).
bool SocketSendAll(SocketHandle socket, const char* bytes, std::size_t length, unsigned stallMs);

// One receive: the count received, 0 when the peer has closed, -1 on failure.
long SocketReceive(SocketHandle socket, char* buffer, std::size_t size);

// Waits at most waitMs for the socket to become readable (0: just looks).
// 1 readable, 0 not readable in time, -1 failure.
int SocketWaitReadable(SocketHandle socket, unsigned waitMs);

void SocketClose(SocketHandle socket);

// The connected socket as a byte stream, which owns and closes it.
std::unique_ptr<ByteStream> MakeTcpStream(SocketHandle connected);

// The local host name, or the empty text when it cannot be had.
std::string LocalHostName();

}  // namespace platform
