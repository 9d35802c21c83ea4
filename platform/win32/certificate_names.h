#pragma once
// The server names a certificate bears, matched as browsers match them.
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <string_view>

namespace platform {

// The bytes of an IP literal in the form inet_pton reads; size 0 for a name.
struct AddressBytes {
  unsigned char bytes[16];
  unsigned size;
};
AddressBytes ParseAddress(const std::string& host);

// Whether a DNS entry of a certificate names host (RFC 6125, 6.4): ASCII
// letters in either case; "*" only as the whole left-most label, standing for
// exactly one label of host, and only over at least two more labels.
bool DnsNameMatches(std::wstring_view pattern, std::string_view host);

// Whether the certificate's subjectAltName names host: an IP literal byte
// for byte against its IP entries, a name against its DNS entries. The
// subject's CN is never read (RFC 6125, 6.4.4), as browsers do.
bool CertificateNamesHost(PCCERT_CONTEXT certificate, const std::string& host);

}  // namespace platform
