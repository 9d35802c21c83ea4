#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "private_mail_server.h"
#include "test_certificates.h"

namespace test_support {

// A private Postfix (Debian's package) set up as mail providers set theirs
// up, listening on 127.0.0.1 only, at two ports it picks itself:
// - StartTlsPort() offers STARTTLS, and AUTH only once TLS runs (before it,
//   AUTH gets "503 5.5.1 Error: authentication not enabled");
// - ImplicitTlsPort() speaks TLS from the first byte, as port 465 does.
// AUTH LOGIN and AUTH PLAIN accept one account (Cyrus SASL with a database of
// the instance's own); mail is taken only after a login (RCPT before it gets
// "554 5.7.1 <...>: Recipient address rejected: Access denied"), for any
// recipient, and delivered into Maildir(). No DNS, no syslog (Log() holds the log), no
// system service: the configuration, queue and mail live in a temporary
// folder. The destructor stops every process and removes the folder.
//
// Postfix must be started as root: check CannotRun() first.
//
//   if (const std::string why = PrivateMailServer::CannotRun(); !why.empty()) GTEST_SKIP() << why;
//   PostfixServer server(kUser, kPassword,
//                        TestCertificates::Shared().Server(ServerCertificate::kGood));
//   ASSERT_TRUE(server.Started()) << server.Error();
//   // ... send one mail to 127.0.0.1:server.ImplicitTlsPort() ...
//   const std::vector<std::string> mail = server.WaitForMessages(1, 10000);
//   ASSERT_EQ(mail.size(), 1u) << server.Log();
class PostfixServer final : public PrivateMailServer {
 public:
  // identity: the certificate and key both ports present. idleTimeoutSeconds:
  // how long the server waits for a client's next command (smtpd_timeout)
  // or its TLS handshake before it hangs up. excludedMethods: AUTH methods
  // the server does not offer, e.g. {"LOGIN"}. offerChunking: whether EHLO
  // lists CHUNKING (RFC 3030).
  PostfixServer(const std::string& user, const std::string& password,
                const ServerIdentity& identity, int idleTimeoutSeconds = 300,
                const std::vector<std::string>& excludedMethods = {}, bool offerChunking = true);
  ~PostfixServer() override;

  // Connections, logins (sasl_method=...), deliveries.
  std::string Log() const override;

 private:
  bool Configure(const std::string& user, const std::string& password,
                 const ServerIdentity& identity, int idleTimeoutSeconds,
                 const std::vector<std::string>& excludedMethods);
  bool Start(int startTlsPort, int implicitTlsPort);
  void Stop();
  bool offerChunking_;
  std::string ConfigFolder() const { return folder_.Path() + "/config"; }
};

}  // namespace test_support
