#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "temp_folder.h"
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
//   if (const std::string why = PostfixServer::CannotRun(); !why.empty()) GTEST_SKIP() << why;
//   PostfixServer server(kUser, kPassword,
//                        TestCertificates::Shared().Server(ServerCertificate::kGood));
//   ASSERT_TRUE(server.Started()) << server.Error();
//   // ... send one mail to 127.0.0.1:server.ImplicitTlsPort() ...
//   const std::vector<std::string> mail = server.WaitForMessages(1, 10000);
//   ASSERT_EQ(mail.size(), 1u) << server.Log();
class PostfixServer {
 public:
  // identity: the certificate and key both ports present. idleTimeoutSeconds:
  // how long the server waits for a client's next command (smtpd_timeout)
  // or its TLS handshake before it hangs up. excludedMethods: AUTH methods
  // the server does not offer, e.g. {"LOGIN"}.
  PostfixServer(const std::string& user, const std::string& password,
                const ServerIdentity& identity, int idleTimeoutSeconds = 300,
                const std::vector<std::string>& excludedMethods = {});
  ~PostfixServer();
  PostfixServer(const PostfixServer&) = delete;
  PostfixServer& operator=(const PostfixServer&) = delete;

  // Why no instance can run in this process (it is not root), or the empty
  // text when one can.
  static std::string CannotRun();

  // True when both ports listen; otherwise Error() says why not.
  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }
  int StartTlsPort() const { return startTlsPort_; }
  int ImplicitTlsPort() const { return implicitTlsPort_; }
  // The maildir every message is delivered into.
  std::string Maildir() const { return folder_.Path() + "/mail"; }
  // The messages delivered so far, oldest first, once there are at least
  // count or timeoutMs has passed (see WaitForMaildirMessages).
  std::vector<std::string> WaitForMessages(std::size_t count, int timeoutMs) const;
  // The server's log: connections, logins (sasl_method=...), deliveries.
  std::string Log() const;

 private:
  bool Configure(const std::string& user, const std::string& password,
                 const ServerIdentity& identity, int idleTimeoutSeconds,
                 const std::vector<std::string>& excludedMethods);
  bool Start();
  void Stop();
  std::string ConfigFolder() const { return folder_.Path() + "/config"; }

  TempFolder folder_;
  std::string error_;
  bool started_ = false;
  int startTlsPort_ = 0;
  int implicitTlsPort_ = 0;
};

}  // namespace test_support
