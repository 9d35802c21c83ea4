#pragma once
#include "scripted_server.h"

// The common steps of an SMTP dialogue, as the scripted server plays them.
namespace test_support {

inline constexpr const char* kBye = "221 bye\r\n";

// The server's greeting.
inline Script Greeting() { return Script().Send("220 ready\r\n"); }

// A session opened without login: the greeting, and HELO answered.
inline Script Opened() { return Greeting().Reply("250 hello\r\n"); }

// script, then AUTH LOGIN: the user name and the password asked for, and the
// login accepted.
inline Script AuthLoginAccepted(Script script) {
  return script.Reply("334 VXNlcm5hbWU6\r\n").Reply("334 UGFzc3dvcmQ6\r\n").Reply("235 accepted\r\n");
}

// script, then one accepted mail transaction for this many recipients.
inline Script Accept(Script script, int recipients = 1) {
  script.Reply("250 sender ok\r\n");
  for (int i = 0; i < recipients; ++i) script.Reply("250 recipient ok\r\n");
  return script.Reply("354 go ahead\r\n").AwaitData().Send("250 queued as 1\r\n");
}

}  // namespace test_support
