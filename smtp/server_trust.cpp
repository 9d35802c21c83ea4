/*
 * Keeps every trust question the user agreed to, and answers per server name and port which
 * certificate fingerprints to accept and whether a login in clear was agreed.
 */
#include "server_trust.h"

namespace smtp {

void TrustAgreements::Agree(const TrustQuestion& question) { agreed_.push_back(question); }

std::vector<platform::CertificateFingerprint> TrustAgreements::Certificates(const TextValue& server,
                                                                            int port) const {
  std::vector<platform::CertificateFingerprint> fingerprints;
  for (const TrustQuestion& agreed : agreed_)
    if (agreed.doubt == TrustDoubt::kCertificate && agreed.server == server && agreed.port == port)
      fingerprints.push_back(agreed.certificate.fingerprint);
  return fingerprints;
}

bool TrustAgreements::PlainTextAgreed(const TextValue& server, int port) const {
  // Either doubt other than a certificate, no STARTTLS or a failed one, counts as agreeing to the
  // clear login.
  for (const TrustQuestion& agreed : agreed_)
    if (agreed.doubt != TrustDoubt::kCertificate && agreed.server == server && agreed.port == port) return true;
  return false;
}

}  // namespace smtp
