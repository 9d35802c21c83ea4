/*
 * Decides whether a certificate's subjectAltName names a host. CertificateNamesHost decodes the
 * extension, and ParseAddress picks the entry kind to compare. An IP literal is compared byte for
 * byte with IP entries. A name goes through DnsNameMatches, which handles a leading "*." itself
 * and otherwise defers to SameName.
 */
#include "certificate_names.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// The same ASCII name, letters in either case; nothing else matches.
bool SameName(std::wstring_view pattern, std::string_view host) {
  // Equal lengths are required first: each wide unit stands against one host byte, and any
  // non-ASCII unit or byte fails the match.
  return pattern.size() == host.size() &&
         std::equal(pattern.begin(), pattern.end(), host.begin(), [](wchar_t p, char h) {
           const auto c = static_cast<unsigned char>(h);
           return p < 0x80 && c < 0x80 && AsciiLower(p) == AsciiLower(c);
         });
}

}  // namespace

AddressBytes ParseAddress(const std::string& host) {
  AddressBytes address{};
  // IPv4 is tried first; when neither form parses, size stays 0, and that is what marks host as a
  // name.
  if (inet_pton(AF_INET, host.c_str(), address.bytes) == 1) {
    address.size = 4;
  } else if (inet_pton(AF_INET6, host.c_str(), address.bytes) == 1) {
    address.size = 16;
  }
  return address;
}

bool DnsNameMatches(std::wstring_view pattern, std::string_view host) {
  if (pattern.empty() || host.empty()) return false;
  // Only a pattern starting "*." is a wildcard; a "*" anywhere else is compared literally and
  // matches no real host.
  if (pattern.size() < 2 || pattern.substr(0, 2) != L"*.") return SameName(pattern, host);
  const std::wstring_view parent = pattern.substr(1);  // ".example.com"
  const std::size_t dot = host.find('.');
  return std::count(parent.begin(), parent.end(), L'.') >= 2 && dot != 0 && dot != std::string_view::npos &&
         SameName(parent, host.substr(dot));
}

bool CertificateNamesHost(PCCERT_CONTEXT certificate, const std::string& host) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (extension == nullptr ||
      !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  const AddressBytes address = ParseAddress(host);
  bool named = false;
  // The loop stops at the first match. An IP literal is never tested against DNS entries.
  for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (address.size > 0) {
      named = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size &&
              std::memcmp(entry.IPAddress.pbData, address.bytes, address.size) == 0;
    } else {
      named = entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr &&
              DnsNameMatches(entry.pwszDNSName, host);
    }
  }
  // The list was allocated by CryptDecodeObjectEx under CRYPT_DECODE_ALLOC_FLAG, so LocalFree
  // releases it.
  LocalFree(names);
  return named;
}

}  // namespace platform
