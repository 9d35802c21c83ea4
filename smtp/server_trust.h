#pragma once
#include <vector>

#include "text_value.h"
#include "tls_stream.h"

namespace smtp {

// Why a connect stopped before the password would go out: the server could
// not be verified (RFC 8314, 5). Only the user may let it go on.
enum class TrustDoubt {
  kCertificate,     // its certificate failed the check
  kNoStartTls,      // it offers no STARTTLS: the login would go in clear
  kStartTlsFailed,  // it refused STARTTLS or broke the handshake: the same
};

// What the user is asked before such a connect may go on.
struct TrustQuestion {
  TrustDoubt doubt = TrustDoubt::kNoStartTls;
  TextValue server;  // as typed
  int port = 0;
  // kCertificate: what the check found, and the certificate's fingerprint.
  platform::CertificateCheck certificate;
};

// What the user has agreed to: a certificate on a server, by its
// fingerprint, or the login in clear on a server. A server is its name as
// typed and its port.
class TrustAgreements {
 public:
  void Agree(const TrustQuestion& question);
  // The fingerprints of the certificates agreed to on the server.
  std::vector<platform::CertificateFingerprint> Certificates(const TextValue& server, int port) const;
  bool PlainTextAgreed(const TextValue& server, int port) const;

 private:
  std::vector<TrustQuestion> agreed_;
};

}  // namespace smtp
