#pragma once
#include "server_trust.h"
#include "text_value.h"

namespace app {

// What the user is asked when a connect stopped before the login (GBK): the
// reason, the server, for a certificate its SHA-256 fingerprint, and what a
// Yes would do.
TextValue TrustQuestionText(const smtp::TrustQuestion& question);

}  // namespace app
