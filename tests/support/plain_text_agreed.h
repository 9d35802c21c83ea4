#pragma once
#include "server_trust.h"

namespace test_support {

// What a user who was asked about a server without encryption agreed to:
// the login in clear on that server, as dialogues without TLS log in.
inline smtp::TrustAgreements PlainTextAgreed(const TextValue& server, int port) {
  smtp::TrustAgreements agreed;
  agreed.Agree({smtp::TrustDoubt::kNoStartTls, server, port, {}});
  return agreed;
}

}  // namespace test_support
