// Makes a CA certificate a trusted root of the current user (of the Wine
// prefix it runs in): trust_certificate CA.der
// Roots with the same subject, left by earlier runs, are removed first. The
// registry store is opened by name: the plain system store is, under Wine, a
// copy of the host's roots that is never written back.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_certificate CA.der\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> der{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  PCCERT_CONTEXT certificate =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (certificate == nullptr) {
    std::fprintf(stderr, "%s is not a DER certificate\n", argv[1]);
    return 1;
  }
  HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (roots == nullptr) {
    std::fprintf(stderr, "cannot open the Root store: %lu\n", GetLastError());
    return 1;
  }
  while (PCCERT_CONTEXT old = CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                                         &certificate->pCertInfo->Subject, nullptr))
    CertDeleteCertificateFromStore(old);  // frees old
  const bool added = CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr) &&
                     CertControlStore(roots, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  if (!added) std::fprintf(stderr, "cannot add %s: %lu\n", argv[1], GetLastError());
  CertFreeCertificateContext(certificate);
  CertCloseStore(roots, 0);
  return added ? 0 : 1;
}
