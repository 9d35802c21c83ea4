/*
 * Shared start-up for the test mail servers. Launch checks for root, then the temporary folder,
 * then runs the caller's configure step. It then tries pairs of free loopback ports with the
 * caller's start step and keeps the ports only from the start that succeeds.
 */
#include "private_mail_server.h"

#include <unistd.h>

#include "loopback_ports.h"
#include "maildir.h"

namespace test_support {

std::string PrivateMailServer::CannotRun() {
  return geteuid() == 0 ? "" : "a private mail server must be started as root";
}

std::vector<std::string> PrivateMailServer::WaitForMessages(std::size_t count, int timeoutMs) const {
  return WaitForMaildirMessages(Maildir(), count, timeoutMs);
}

void PrivateMailServer::Launch(const std::function<bool()>& configure,
                               const std::function<bool(int, int)>& start) {
  if (const std::string why = CannotRun(); !why.empty()) {
    error_ = why;
    return;
  }
  if (!folder_.Made()) {
    error_ = "mkdtemp failed";
    return;
  }
  if (!configure()) return;
  // Three tries, each with a fresh pair, since a port found free can be taken before start binds
  // it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::vector<int> ports = UnusedLoopbackPorts(2);
    if (ports.empty()) {
      error_ = "no free port on 127.0.0.1";
      return;
    }
    if (start(ports[0], ports[1])) {
      startTlsPort_ = ports[0];
      implicitTlsPort_ = ports[1];
      return;
    }
  }
}

}  // namespace test_support
