#pragma once
#include <memory>
#include <string>

#include "byte_stream.h"

namespace platform {

enum class TlsResult {
  kOk,
  kHandshakeFailed,       // refused, broken off, not understood or not in time
  kCertificateRejected,   // the handshake ran, but the server is not who it claims
};

// Runs the client side of a TLS handshake over stream and, on success,
// replaces stream by the encrypted stream over it, which then owns it.
// host is as TlsHostName (tcp_socket.h) gives it: an IP literal in the
// standard form that inet_pton reads, or a name without a trailing dot.
// With verify, the server's chain must lead to a root that the system trusts
// and its certificate's subjectAltName must name host as browsers match it
// (RFC 6125, 6.4: never the subject's CN, no partial wildcards such as
// w*.example.com; an IP address only against the IP entries); a name is also
// sent for SNI, an address never. Without verify any certificate is taken.
// The handshake waits at most timeoutMs in all. On failure stream is left as
// it was, fit only to be closed.
TlsResult StartTlsClient(std::unique_ptr<ByteStream>& stream, const std::string& host, bool verify,
                         unsigned timeoutMs);

}  // namespace platform
