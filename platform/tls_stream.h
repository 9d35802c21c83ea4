#pragma once
#include <array>
#include <memory>
#include <span>
#include <string>

#include "byte_stream.h"

namespace platform {

enum class TlsResult {
  kOk,
  kHandshakeFailed,       // refused, broken off, not understood or not in time
  kCertificateRejected,   // the handshake ran, but the server is not who it claims
};

// The SHA-256 digest of a certificate's DER form: what `openssl x509
// -fingerprint -sha256` and the systems' certificate viewers show.
using CertificateFingerprint = std::array<unsigned char, 32>;

// What the check of a server's certificate found wrong, any number at once.
enum CertificateFault : unsigned {
  kUntrustedIssuer = 1,  // no chain to a root the system trusts (self-signed too)
  kOtherName = 2,        // made out for names other than the host
  kOutOfDate = 4,        // expired, or not yet valid
  kOtherFault = 8,       // anything else: a bad signature, the wrong usage, …
};

// The server's certificate as the last handshake met it.
struct CertificateCheck {
  unsigned faults = 0;  // CertificateFault bits; none: the certificate passed
  CertificateFingerprint fingerprint{};
};

// Runs the client side of a TLS handshake over stream and, on success,
// replaces stream by the encrypted stream over it, which then owns it.
// host is as TlsHostName (tcp_socket.h) gives it: an IP literal in the
// standard form that inet_pton reads, or a name without a trailing dot.
// The server's chain must lead to a root that the system trusts and its
// certificate's subjectAltName must name host as browsers match it (RFC
// 6125, 6.4: never the subject's CN, no partial wildcards such as
// w*.example.com; an IP address only against the IP entries); a name is also
// sent for SNI, an address never. A certificate that fails is still taken
// when its fingerprint is one of accepted (the user has agreed to it); a
// certificate shown in a later handshake on the same connection is held to
// the same rule. check tells what the first handshake found, also when it
// passed. The handshake waits at most timeoutMs in all. On failure stream is
// left as it was, fit only to be closed.
TlsResult StartTlsClient(std::unique_ptr<ByteStream>& stream, const std::string& host,
                         std::span<const CertificateFingerprint> accepted, unsigned timeoutMs,
                         CertificateCheck& check);

}  // namespace platform
