#include "test_certificates.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "file_fixtures.h"

namespace test_support {
namespace {

constexpr const char* kOpenSsl = "/usr/bin/openssl";

// One configuration for every openssl command here, so that the system's
// openssl.cnf changes nothing; TEST_CA_FOLDER names the folder. The "ca" sections let `openssl ca` set any
// validity period, which `openssl x509` cannot in OpenSSL 3.0.
constexpr const char* kConfiguration = R"(
[req]
distinguished_name = name
prompt = no
[name]
[ca_extensions]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1
[wrong_host_extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:wrong.example
[ca]
default_ca = signing
[signing]
database = $ENV::TEST_CA_FOLDER/index.txt
unique_subject = no
serial = $ENV::TEST_CA_FOLDER/serial
new_certs_dir = $ENV::TEST_CA_FOLDER/issued
default_md = sha256
policy = any_name
[any_name]
commonName = supplied
)";

constexpr const char* kTenYears = "3650";

}  // namespace

TestCertificates::TestCertificates() : folder_("certificates") {
  std::error_code error;
  if (!folder_.Made() || !WriteFileBytes(File("openssl.cnf"), kConfiguration) ||
      !WriteFileBytes(File("index.txt"), "") || !WriteFileBytes(File("serial"), "1000\n") ||
      !std::filesystem::create_directory(File("issued"), error)) {
    error_ = "could not write the CA's files in " + folder_.Path();
    return;
  }
  const std::vector<std::string> good = {"-extensions", "server_extensions", "-days", kTenYears};
  // Every step sets error_ when it fails, and the first failure ends the chain.
  (void)(MakeKey("ca") && MakeKey("other-ca") && MakeKey("server") &&
         MakeCa("ca", "Mail Sender Test CA") && MakeCa("other-ca", "Untrusted Test CA") &&
         OpenSsl({"x509", "-in", File("ca.pem"), "-outform", "DER", "-out", File("ca.der")}) &&
         OpenSsl({"req", "-config", File("openssl.cnf"), "-new", "-key", File("server.key"),
                  "-subj", "/CN=localhost", "-out", File("server.csr")}) &&
         Sign("good", "ca", good) && Sign("untrusted-ca", "other-ca", good) &&
         Sign("wrong-host", "ca",
              {"-extensions", "wrong_host_extensions", "-subj", "/CN=wrong.example", "-days",
               kTenYears}) &&
         Sign("expired", "ca",
              {"-extensions", "server_extensions", "-startdate", "20200101000000Z", "-enddate",
               "20200102000000Z"}) &&
         OpenSsl({"req", "-config", File("openssl.cnf"), "-x509", "-new", "-key",
                  File("server.key"), "-subj", "/CN=localhost", "-days", kTenYears,
                  "-extensions", "server_extensions", "-out", File("self-signed.pem")}));
}

const TestCertificates& TestCertificates::Shared() {
  static const TestCertificates certificates;
  return certificates;
}

ServerIdentity TestCertificates::Server(ServerCertificate kind) const {
  const char* names[] = {"good", "untrusted-ca", "wrong-host", "self-signed", "expired"};
  return {File(std::string(names[static_cast<int>(kind)]) + ".pem"), File("server.key")};
}

bool TestCertificates::OpenSsl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {kOpenSsl};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  error_ = CommandFailure(argv, {"TEST_CA_FOLDER=" + folder_.Path()});
  return error_.empty();
}

bool TestCertificates::MakeKey(const std::string& name) {
  return OpenSsl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                  File(name + ".key")});
}

bool TestCertificates::MakeCa(const std::string& name, const std::string& commonName) {
  return OpenSsl({"req", "-config", File("openssl.cnf"), "-x509", "-new", "-key",
                  File(name + ".key"), "-subj", "/CN=" + commonName, "-days", kTenYears,
                  "-extensions", "ca_extensions", "-out", File(name + ".pem")});
}

bool TestCertificates::Sign(const std::string& name, const std::string& ca,
                            const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {
      "ca", "-batch", "-notext", "-config", File("openssl.cnf"), "-extfile", File("openssl.cnf"),
      "-cert", File(ca + ".pem"), "-keyfile", File(ca + ".key"), "-in", File("server.csr"),
      "-out", File(name + ".pem")};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return OpenSsl(arguments);
}

}  // namespace test_support
