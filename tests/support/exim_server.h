#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_mail_server.h"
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
//   if (const std::string why = PrivateMailServer::CannotRun(); !why.empty()) GTEST_SKIP() << why;
//   EximServer server(kUser, kPassword,
//                     TestCertificates::Shared().Server(ServerCertificate::kGood));
//   ASSERT_TRUE(server.Started()) << server.Error();
//   // ... send one mail to 127.0.0.1:server.StartTlsPort() ...
//   const std::vector<std::string> mail = server.WaitForMessages(1, 10000);
//   ASSERT_EQ(mail.size(), 1u) << server.Log();
class EximServer final : public PrivateMailServer {
 public:
  // identity: the certificate and key both ports present. idleTimeoutSeconds:
  // how long the server waits for a client's next command or its TLS
  // handshake before it hangs up (smtp_receive_timeout). excludedMethods:
  // AUTH methods the server does not offer, e.g. {"LOGIN"}. smarthostPort:
  // when not 0, every message is relayed by SMTP to 127.0.0.1 at this port
  // (a smarthost), with the limits of Exim's SMTP transport, instead of going
  // into Maildir(). offerChunking: whether EHLO lists CHUNKING (RFC 3030).
  EximServer(const std::string& user, const std::string& password,
             const ServerIdentity& identity, int idleTimeoutSeconds = 300,
             const std::vector<std::string>& excludedMethods = {}, int smarthostPort = 0,
             bool offerChunking = true);
  ~EximServer() override;

  // The main log: logins (A=plain:...), rejections, deliveries.
  std::string Log() const override;

 private:
  bool Configure(const std::string& user, const std::string& password,
                 const ServerIdentity& identity, int idleTimeoutSeconds,
                 const std::vector<std::string>& excludedMethods, int smarthostPort);
  bool Start(int startTlsPort, int implicitTlsPort);
  std::string File(const std::string& name) const { return folder_.Path() + "/" + name; }

  bool offerChunking_;
  std::string settings_;  // the configuration but for its ports
  std::optional<ChildProcess> daemon_;
};

}  // namespace test_support
