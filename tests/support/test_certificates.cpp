/*
 * Builds one set of test certificates by running a shell script into a temporary folder of its
 * own, and reads each certificate's SHA-256 fingerprint back through the openssl command. error_
 * holds why the set could not be made.
 */
#include "test_certificates.h"

#include "child_process.h"

namespace test_support {

TestCertificates::TestCertificates() : folder_("certificates") {
  if (!folder_.Made()) {
    error_ = "no temporary folder for the certificates";
    return;
  }
  error_ = CommandFailure({std::string(MAILSENDER_TESTS_DIR) + "/support/make_test_certificates.sh", folder_.Path()});
}

const TestCertificates& TestCertificates::Shared() {
  static const TestCertificates certificates;
  return certificates;
}

ServerIdentity TestCertificates::Server(ServerCertificate kind) const {
  // The entries follow the enum's declaration order because the enum value is the index; e.g.
  // kExpired (4) gives expired.pem and expired.key.
  const char* names[] = {"server",          "untrusted", "wronghost",       "selfsigned",
                         "expired",         "cnonly",    "partialwildcard", "numericname",
                         "ipv6loopback"};
  const std::string name = names[static_cast<int>(kind)];
  return {File(name + ".pem"), File(name + ".key")};
}

std::string TestCertificates::Fingerprint(ServerCertificate kind) const {
  ChildProcess openssl({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                        Server(kind).certificateFile});
  const std::string line = openssl.ReadLine(10000).value_or("");
  // Only the text after the first '=' is kept; without an output line or an '=', the result is
  // empty.
  const std::size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

std::string TestCertificates::FingerprintText(const platform::CertificateFingerprint& fingerprint) {
  std::string text;
  for (unsigned char byte : fingerprint) {
    if (!text.empty()) text += ':';
    // The high nibble comes first, then the low one, in uppercase; e.g. byte 0xAB gives "AB".
    text += "0123456789ABCDEF"[byte >> 4];
    text += "0123456789ABCDEF"[byte & 0xF];
  }
  return text;
}

}  // namespace test_support
