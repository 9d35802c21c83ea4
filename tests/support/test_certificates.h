#pragma once
#include <string>

#include "temp_folder.h"
#include "tls_stream.h"

namespace test_support {

// The certificate and private key a TLS server presents, as PEM files.
struct ServerIdentity {
  std::string certificateFile;  // the server's certificate alone, no chain
  std::string keyFile;          // its key, unencrypted
};

// What is right or wrong with a server certificate, as a client sees it when
// it trusts CaFile() and connects to "localhost" or 127.0.0.1.
enum class ServerCertificate {
  kGood,         // signed by the test CA, for DNS:localhost and IP:127.0.0.1
  kUntrustedCa,  // as kGood, but signed by another CA that nobody trusts
  kWrongHost,    // signed by the test CA, for DNS:wrong.example only
  kSelfSigned,   // for localhost and 127.0.0.1, signed by its own key
  kExpired,      // as kGood, but valid only on 1 January 2020
  // Signed by the test CA with names that only lax matching accepts:
  kCommonNameOnly,   // CN=localhost, no subjectAltName
  kPartialWildcard,  // DNS:w*.example.com, tried for www.example.com
  kNumericName,      // DNS:127.1, tried for 127.1 (that is, 127.0.0.1)
  kIpv6Loopback,     // IP:::1 alone, signed by the test CA
};

// A throwaway certificate authority and server certificates made by
// make_test_certificates.sh (the openssl program; ECDSA P-256, a fraction of
// a second) in a temporary folder of their own. Every server certificate has
// serverAuth and a key of its own. Nothing is committed: the folder goes with
// the object. The folder is its owner's alone (0700): a server that reads the key
// as another user needs a copy of its own, as EximServer makes.
//
//   const TestCertificates& certificates = TestCertificates::Shared();
//   ASSERT_TRUE(certificates.Made()) << certificates.Error();
//   ServerIdentity good = certificates.Server(ServerCertificate::kGood);
//   // A client trusts the CA through SSL_CERT_FILE=certificates.CaFile().
class TestCertificates {
 public:
  TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // One set per test program, made on first use and removed at its exit.
  static const TestCertificates& Shared();

  // False when openssl failed; Error() then says how.
  bool Made() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // The test CA's certificate, in PEM and in DER (for Windows' stores).
  std::string CaFile() const { return File("ca.pem"); }
  std::string CaDerFile() const { return File("ca.der"); }
  ServerIdentity Server(ServerCertificate kind) const;
  // The certificate's SHA-256 fingerprint as `openssl x509 -fingerprint`
  // gives it ("AB:CD:…"); empty when openssl failed.
  std::string Fingerprint(ServerCertificate kind) const;
  // A fingerprint the client took in that form.
  static std::string FingerprintText(const platform::CertificateFingerprint& fingerprint);

 private:
  std::string File(const std::string& name) const { return folder_.Path() + "/" + name; }

  TempFolder folder_;
  std::string error_;
};

}  // namespace test_support
