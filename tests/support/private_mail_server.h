#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace test_support {

// What the private mail servers of the tests (PostfixServer, EximServer)
// share: they listen on 127.0.0.1 only, at two ports they pick themselves —
// StartTlsPort() offers STARTTLS and AUTH only once TLS runs, ImplicitTlsPort()
// speaks TLS from the first byte, as port 465 does — take mail for any
// recipient from one account after its login, and deliver it into Maildir().
// Everything lives in a temporary folder of the server's own. They must be
// started as root: check CannotRun() first.
class PrivateMailServer {
 public:
  virtual ~PrivateMailServer() = default;
  PrivateMailServer(const PrivateMailServer&) = delete;
  PrivateMailServer& operator=(const PrivateMailServer&) = delete;

  // Why no instance can run in this process (it is not root), or the empty
  // text when one can.
  static std::string CannotRun();

  // True when both ports listen; otherwise Error() says why not.
  bool Started() const { return startTlsPort_ != 0; }
  const std::string& Error() const { return error_; }
  int StartTlsPort() const { return startTlsPort_; }
  int ImplicitTlsPort() const { return implicitTlsPort_; }
  // The maildir every message is delivered into.
  std::string Maildir() const { return folder_.Path() + "/mail"; }
  // The messages delivered so far, oldest first, once there are at least
  // count or timeoutMs has passed (see WaitForMaildirMessages).
  std::vector<std::string> WaitForMessages(std::size_t count, int timeoutMs) const;
  // The server's log: connections, logins, rejections, deliveries.
  virtual std::string Log() const = 0;

 protected:
  explicit PrivateMailServer(const std::string& folderPrefix) : folder_(folderPrefix) {}

  // Configures the server, then starts it on two free ports (STARTTLS,
  // implicit TLS), trying new ports when a start fails (a port taken
  // meanwhile); each step sets error_ when it fails.
  void Launch(const std::function<bool()>& configure,
              const std::function<bool(int startTlsPort, int implicitTlsPort)>& start);
  // The server has stopped: no ports any more.
  void Stopped() { startTlsPort_ = implicitTlsPort_ = 0; }

  TempFolder folder_;
  std::string error_;

 private:
  int startTlsPort_ = 0;
  int implicitTlsPort_ = 0;
};

}  // namespace test_support
