#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"
#include "test_certificates.h"

namespace test_support {

// A private Exim 4 (Debian's daemon, unpacked by scripts/fetch-exim.sh since
// it cannot be installed beside Postfix) listening on 127.0.0.1 only, at two
// ports it picks itself:
// - StartTlsPort() offers STARTTLS, and AUTH only once TLS runs (before it,
//   AUTH gets "503 AUTH command used when not advertised");
// - ImplicitTlsPort() speaks TLS from the first byte, as port 465 does.
// AUTH LOGIN and AUTH PLAIN accept one account; mail is taken only after a
// login ("550 Authentication required" to RCPT before), for any recipient,
// and delivered into Maildir(). No DNS or ident lookups; the configuration,
// spool, log and mail live in a temporary folder. The destructor stops the
// daemon and every process it started, and removes the folder.
//
// Exim must be started as root: check CannotRun() first.
//
//   if (const std::string why = EximServer::CannotRun(); !why.empty()) GTEST_SKIP() << why;
//   EximServer server(kUser, kPassword,
//                     TestCertificates::Shared().Server(ServerCertificate::kGood));
//   ASSERT_TRUE(server.Started()) << server.Error();
//   // ... send one mail to 127.0.0.1:server.StartTlsPort() ...
//   const std::vector<std::string> mail = server.WaitForMessages(1, 10000);
//   ASSERT_EQ(mail.size(), 1u) << server.Log();
class EximServer {
 public:
  // identity: the certificate and key both ports present. idleTimeoutSeconds:
  // how long the server waits for a client's next command or its TLS
  // handshake before it hangs up (smtp_receive_timeout). excludedMethods:
  // AUTH methods the server does not offer, e.g. {"LOGIN"}.
  EximServer(const std::string& user, const std::string& password,
             const ServerIdentity& identity, int idleTimeoutSeconds = 300,
             const std::vector<std::string>& excludedMethods = {});
  ~EximServer();
  EximServer(const EximServer&) = delete;
  EximServer& operator=(const EximServer&) = delete;

  // Why no instance can run in this process (it is not root), or the empty
  // text when one can.
  static std::string CannotRun();

  // True when both ports listen; otherwise Error() says why not.
  bool Started() const { return daemon_.has_value(); }
  const std::string& Error() const { return error_; }
  int StartTlsPort() const { return startTlsPort_; }
  int ImplicitTlsPort() const { return implicitTlsPort_; }
  // The maildir every message is delivered into.
  std::string Maildir() const { return folder_.Path() + "/mail"; }
  // The messages delivered so far, oldest first, once there are at least
  // count or timeoutMs has passed (see WaitForMaildirMessages).
  std::vector<std::string> WaitForMessages(std::size_t count, int timeoutMs) const;
  // The server's main log: logins (A=plain:...), rejections, deliveries.
  std::string Log() const;

 private:
  bool Configure(const std::string& user, const std::string& password,
                 const ServerIdentity& identity, int idleTimeoutSeconds,
                 const std::vector<std::string>& excludedMethods);
  bool Start();
  std::string File(const std::string& name) const { return folder_.Path() + "/" + name; }

  TempFolder folder_;
  std::string error_;
  std::string settings_;  // the configuration but for its ports
  std::optional<ChildProcess> daemon_;
  int startTlsPort_ = 0;
  int implicitTlsPort_ = 0;
};

}  // namespace test_support
