#pragma once
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_ports.h"
#include "test_certificates.h"

// A scripted SMTP server on 127.0.0.1 for tests. It listens on a port of its
// own choosing, serves the i-th accepted connection with the i-th script (an
// empty one past the last) and records every byte each client sends. Every
// wait is bounded and the destructor stops and joins everything, so a
// misbehaving client costs a failed check, never a hung test.
namespace test_support {

// What the server does on one connection, step by step, e.g.
//   Script().Send("220 ready\r\n").Reply("250 ok\r\n").Reply("221 bye\r\n")
// The server reads the client only while it awaits something and after the
// script, so during a Pause the client's bytes pile up as with a slow reader.
class Script {
 public:
  struct Step {
    enum class Kind { kSend, kPause, kAwaitLine, kAwaitData, kAwaitChunk, kClose, kReset, kStartTls, kRenegotiate, kHold };
    Kind kind;
    std::string bytes = {};        // kSend
    unsigned ms = 0;               // kPause
    bool tls12Only = false;        // kStartTls
    ServerIdentity identity = {};  // kStartTls, kRenegotiate: empty for the server's own
  };

  Script& Send(std::string bytes);  // one chunk, written at once
  Script& Pause(unsigned ms);
  // Waits until the test calls ScriptedServer::Release (bounded like every
  // step): the test acts while the client waits, and then lets it go on.
  Script& Hold();
  Script& AwaitLine();  // the client's next line ended by CR LF
  Script& AwaitData();  // the client's bytes up to the end of data, "\r\n.\r\n"
  // The client's "BDAT <size> ..." line and the size's bytes after it.
  Script& AwaitChunk();
  Script& Reply(std::string bytes) { return AwaitLine().Send(std::move(bytes)); }
  Script& Close();  // an orderly close; ends the script and the recording
  Script& Reset();  // a close with RST (SO_LINGER 0); ends them too
  // The server side of a TLS handshake with the server's identity, or the
  // one given (at most TLS 1.2 when asked); every later Send is one TLS
  // record, and the awaits read decrypted bytes.
  Script& StartTls(bool tls12Only = false, ServerIdentity identity = {});
  // A TLS 1.2 request for a new full handshake, which the awaits then carry
  // out; identity, when given, is the certificate it presents.
  Script& Renegotiate(ServerIdentity identity = {});

  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class ScriptedServer {
 public:
  // identity: the certificate a StartTls step presents.
  explicit ScriptedServer(std::vector<Script> scripts, ServerIdentity identity = {});
  explicit ScriptedServer(Script script = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }

  // The bytes the client sent on a connection, decrypted once TLS runs;
  // waits (bounded) until that connection has ended: the client closed it,
  // or the script did.
  std::string Received(std::size_t connection = 0);
  // The bytes as they crossed the network, TLS records as they came.
  std::string ReceivedOnTheWire(std::size_t connection = 0);
  // The name the client sent for SNI in a StartTls step; empty without one.
  std::string ServerName(std::size_t connection = 0);
  // Whether the connection ended within the bounded wait.
  bool Ended(std::size_t connection = 0);
  // The connections accepted, once every one of them has ended (bounded).
  std::size_t Connections();
  // True when every script has been served to its last step (bounded wait).
  bool ScriptFinished();
  // True once a script holds at a Hold step (bounded wait).
  bool Holding();
  // Lets the script that holds go on.
  void Release();

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(Connection& connection);
  void Finish(Connection& connection, bool complete);

  int ListenerFd() const { return static_cast<int>(listener_.Handle()); }

  std::vector<Script> scripts_;
  ServerIdentity identity_;
  LoopbackListener listener_;
  int port_ = 0;
  int wake_[2] = {-1, -1};     // written once by the destructor; wakes every wait
  int release_[2] = {-1, -1};  // a byte for each Release
  bool holding_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace test_support
