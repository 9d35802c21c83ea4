#pragma once
#include <string>

#include "tcp_socket.h"

namespace test_support {

// An expected client transcript with "{host}" replaced by what EHLO and HELO
// carry: the local host name, or "localhost" when there is none.
inline std::string WithHost(std::string text) {
  std::string host = platform::LocalHostName();
  if (host.empty()) host = "localhost";
  for (std::size_t at; (at = text.find("{host}")) != std::string::npos;) text.replace(at, 6, host);
  return text;
}

}  // namespace test_support
