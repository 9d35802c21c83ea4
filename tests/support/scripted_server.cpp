/*
 * Plays one SMTP script per accepted connection for tests. An acceptor thread takes connections
 * from the nonblocking listener and starts one serving thread for each. A serving thread reads its
 * socket only inside awaits and after its script. Each connection's record is written under mutex_
 * and every change notifies changed_, on which the test's accessors wait with a bounded timeout.
 * One byte from the destructor in the wake pipe makes every poll return kStopped, so all threads
 * end and can be joined. TLS runs through ServerTls memory buffers, so raw bytes are recorded
 * before decryption.
 */
#include "scripted_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <chrono>
#include <string_view>

#include "server_tls.h"

namespace test_support {

namespace {

// The longest the server waits for one step of the client, and the longest an
// accessor waits for the server.
constexpr int kStepBoundMs = 5000;
constexpr auto kAccessorBound = std::chrono::seconds(5);

// kStopped covers both a wake-pipe byte and a failed poll, and either way the caller abandons its
// step.
enum class Wait { kReady, kTimedOut, kStopped };

// Waits for events on fd, or for the wake pipe; timeoutMs -1 waits without bound.
Wait WaitFor(int fd, short events, int wakeFd, int timeoutMs) {
  // The wake pipe comes first so it is watched even when fd is negative; a Pause passes fd -1 and
  // polls only the pipe.
  pollfd entries[2] = {{wakeFd, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int result = poll(entries, fd < 0 ? 1 : 2, timeoutMs);
    // An interrupted poll starts again with the full timeoutMs.
    if (result < 0 && errno == EINTR) continue;
    // The wake pipe is checked before the result, so once the destructor has written, readiness of
    // fd no longer counts.
    if (result < 0 || entries[0].revents != 0) return Wait::kStopped;
    return result == 0 ? Wait::kTimedOut : Wait::kReady;
  }
}

}  // namespace

// Each builder appends one step and returns the script, so calls chain and run in the order added.
Script& Script::Send(std::string bytes) {
  steps_.push_back(Step{.kind = Step::Kind::kSend, .bytes = std::move(bytes)});
  return *this;
}
Script& Script::Pause(unsigned ms) {
  steps_.push_back(Step{.kind = Step::Kind::kPause, .ms = ms});
  return *this;
}
Script& Script::Hold() {
  steps_.push_back(Step{.kind = Step::Kind::kHold});
  return *this;
}
Script& Script::AwaitLine() {
  steps_.push_back(Step{.kind = Step::Kind::kAwaitLine});
  return *this;
}
Script& Script::AwaitData() {
  steps_.push_back(Step{.kind = Step::Kind::kAwaitData});
  return *this;
}
Script& Script::AwaitChunk() {
  steps_.push_back(Step{.kind = Step::Kind::kAwaitChunk});
  return *this;
}
Script& Script::Close() {
  steps_.push_back(Step{.kind = Step::Kind::kClose});
  return *this;
}
// An empty identity is kept as given; it is replaced by the server's own only when the step runs.
Script& Script::StartTls(bool tls12Only, ServerIdentity identity) {
  steps_.push_back(Step{.kind = Step::Kind::kStartTls, .tls12Only = tls12Only, .identity = std::move(identity)});
  return *this;
}
Script& Script::Renegotiate(ServerIdentity identity) {
  steps_.push_back(Step{.kind = Step::Kind::kRenegotiate, .identity = std::move(identity)});
  return *this;
}
Script& Script::Reset() {
  steps_.push_back(Step{.kind = Step::Kind::kReset});
  return *this;
}

// One accepted connection. The acceptor sets fd, script and thread; consumed and scanned are
// touched only by the serving thread; the other fields are shared with the accessors under mutex_.
struct ScriptedServer::Connection {
  int fd = -1;
  Script script;
  std::string received;  // appended by the connection's thread under mutex_
  std::string wire;      // likewise, the bytes before decryption
  std::string serverName;  // likewise, the SNI of the handshake
  std::size_t consumed = 0;  // bytes taken by the awaits so far
  std::size_t scanned = 0;   // bytes searched for what is awaited
  bool scriptDone = false;
  bool scriptComplete = false;
  bool ended = false;
  std::thread thread;
};

// One script for the first connection; any later connection gets an empty script.
ScriptedServer::ScriptedServer(Script script) : ScriptedServer(std::vector<Script>{std::move(script)}) {}

ScriptedServer::ScriptedServer(std::vector<Script> scripts, ServerIdentity identity)
    : scripts_(std::move(scripts)), identity_(std::move(identity)) {
  // If any setup step fails, port_ stays 0 and no acceptor starts; the destructor then only closes
  // the pipe ends that were opened.
  if (pipe2(wake_, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0 || listener_.Port() == 0 ||
      fcntl(ListenerFd(), F_SETFL, O_NONBLOCK) != 0) {
    port_ = 0;  // nothing to connect to: the test's connect fails
    return;
  }
  port_ = listener_.Port();
  // The acceptor starts last because it polls the pipes and the listener.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  // One byte stops every WaitFor, the acceptor's and each connection's, including the unbounded
  // ones.
  if (wake_[1] >= 0) {
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &stop, 1);
  }
  // The acceptor is joined first so connections_ stops growing before it is walked.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& connection : connections_) connection->thread.join();
  // The pipes close only after every thread that polls them has been joined.
  for (const int fd : {wake_[0], wake_[1], release_[0], release_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void ScriptedServer::AcceptLoop() {
  // The lock is held around accept4 so that Connections(), which holds it too, never sees a
  // pending connection that is not yet counted.
  while (WaitFor(ListenerFd(), POLLIN, wake_[0], -1) == Wait::kReady) {
    std::lock_guard lock(mutex_);
    const int fd = accept4(ListenerFd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A failed accept, such as EAGAIN when the client has already gone, just returns to polling.
    if (fd < 0) continue;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // Connections past the last script keep an empty script and are only recorded.
    if (connections_.size() < scripts_.size()) connection->script = scripts_[connections_.size()];
    Connection& served = *connection;
    connections_.push_back(std::move(connection));
    // The reference stays valid as connections_ grows, because each Connection lives in its own
    // unique_ptr.
    served.thread = std::thread([this, &served] { Serve(served); });
    changed_.notify_all();
  }
}

// Marks the script as over, and complete only when no step failed. ScriptFinished waits on this
// flag, not on ended.
void ScriptedServer::Finish(Connection& connection, bool complete) {
  std::lock_guard lock(mutex_);
  connection.scriptDone = true;
  connection.scriptComplete = complete;
  changed_.notify_all();
}

void ScriptedServer::Serve(Connection& connection) {
  ServerTls tls;
  const auto send_raw = [&](std::string_view bytes) {
    // Loops over partial sends. On EAGAIN or EINTR it waits up to kStepBoundMs for room; any other
    // error, a timeout or a stop gives false. MSG_NOSIGNAL makes a closed peer an error instead of
    // SIGPIPE.
    while (!bytes.empty()) {
      const ssize_t sent = send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      } else if (!(sent < 0 && (errno == EAGAIN || errno == EINTR)) ||
                 WaitFor(connection.fd, POLLOUT, wake_[0], kStepBoundMs) != Wait::kReady) {
        return false;
      }
    }
    return true;
  };
  // One receive into the record: true while the client may send more.
  const auto receive = [&] {
    char chunk[65536];
    const ssize_t count = recv(connection.fd, chunk, sizeof chunk, 0);
    if (count > 0) {
      std::string plain;
      // Before TLS the plaintext record gets the raw chunk; afterwards it gets only decrypted
      // bytes, while wire always gets the raw ones.
      if (tls.Active()) {
        tls.Feed({chunk, static_cast<std::size_t>(count)});
        plain = tls.Read();
      }
      {
        std::lock_guard lock(mutex_);
        connection.wire.append(chunk, static_cast<std::size_t>(count));
        if (tls.Active()) {
          connection.received += plain;
        } else {
          connection.received.append(chunk, static_cast<std::size_t>(count));
        }
      }
      // What reading wrote: the next flight of a new handshake.
      if (tls.Active() && !send_raw(tls.Output())) return false;
    }
    // Zero means the client closed. EAGAIN on the nonblocking socket only means no bytes were
    // there yet.
    return count > 0 || (count < 0 && (errno == EAGAIN || errno == EINTR));
  };
  // Reads until pattern follows what the earlier awaits took. The end of
  // data may begin with the CR LF that ended the previous line.
  const auto await = [&](std::string_view pattern, std::size_t overlap) {
    // Backs up over the overlap. After a line ending at 20, consumed is 20 and AwaitData starts at
    // 18, so an empty message, just ".\r\n", still matches "\r\n.\r\n".
    const std::size_t from = connection.consumed - std::min(connection.consumed, overlap);
    connection.scanned = std::max(connection.scanned, from);
    for (;;) {
      // Rescans only the last pattern.size()-1 bytes already searched, so a pattern split across
      // two receives is found. With scanned 100 and "\r\n.\r\n", the search resumes at 96, never
      // before from.
      const std::size_t start = std::max(from, connection.scanned - std::min(connection.scanned, pattern.size() - 1));
      const std::size_t found = std::string_view(connection.received).find(pattern, start);
      if (found != std::string_view::npos) {
        // Bytes after the match stay for the next await.
        connection.consumed = connection.scanned = found + pattern.size();
        return true;
      }
      connection.scanned = connection.received.size();
      if (WaitFor(connection.fd, POLLIN, wake_[0], kStepBoundMs) != Wait::kReady || !receive()) {
        return false;
      }
    }
  };
  // The BDAT line, then as many bytes as it announces (RFC 3030, 2).
  const auto await_chunk = [&] {
    // await moves consumed past the line's CR LF, so the chunk starts at consumed.
    const std::size_t start = connection.consumed;
    if (!await("\r\n", 0)) return false;
    // Only this thread writes the record: reading it needs no lock.
    const std::string_view line = std::string_view(connection.received).substr(start);
    std::size_t size = 0;
    // from_chars takes only the leading digits, so "BDAT 10 LAST" gives 10; no digits after "BDAT
    // " fails the step.
    if (!line.starts_with("BDAT ") ||
        std::from_chars(line.data() + 5, line.data() + line.size(), size).ec != std::errc()) {
      return false;
    }
    // For example, a line ending at 30 that announces 10 gives a chunk at 30..39 and an end of 40.
    const std::size_t end = connection.consumed + size;
    while (connection.received.size() < end) {
      if (WaitFor(connection.fd, POLLIN, wake_[0], kStepBoundMs) != Wait::kReady || !receive()) return false;
    }
    // scanned jumps too, so the next await does not search inside the chunk.
    connection.consumed = connection.scanned = end;
    return true;
  };
  const auto send_all = [&](std::string_view bytes) {
    if (!tls.Active()) return send_raw(bytes);
    tls.Write(bytes);
    return send_raw(tls.Output());
  };
  // The handshake; what the client sent after the last await is its start.
  const auto start_tls = [&](const Script::Step& step) {
    if (!tls.Begin(step.identity.certificateFile.empty() ? identity_ : step.identity, step.tls12Only)) return false;
    {
      std::lock_guard lock(mutex_);
      // Bytes after the last await are the client's first handshake flight. They go to TLS and are
      // cut from the plaintext record.
      tls.Feed(std::string_view(connection.received).substr(connection.consumed));
      connection.received.resize(connection.consumed);
    }
    for (;;) {
      const int state = tls.Handshake();
      // Each round's output is sent before the state is checked, so what the failed round wrote
      // still goes out.
      if (!send_raw(tls.Output()) || state < 0) return false;
      if (state == 1) break;
      char chunk[65536];
      if (WaitFor(connection.fd, POLLIN, wake_[0], kStepBoundMs) != Wait::kReady) return false;
      const ssize_t count = recv(connection.fd, chunk, sizeof chunk, 0);
      // A close or any recv error ends the handshake. Handshake bytes go only to wire.
      if (count <= 0) return false;
      tls.Feed({chunk, static_cast<std::size_t>(count)});
      std::lock_guard lock(mutex_);
      connection.wire.append(chunk, static_cast<std::size_t>(count));
    }
    // Data that came with the client's last handshake flight.
    const std::string plain = tls.Read();
    std::lock_guard lock(mutex_);
    connection.received += plain;
    connection.serverName = tls.ServerName();
    return true;
  };

  // ok turns false at the first failed step, and open turns false at Close or Reset; either stops
  // the script.
  bool ok = true;
  bool open = true;
  for (const Script::Step& step : connection.script.Steps()) {
    using Kind = Script::Step::Kind;
    switch (step.kind) {
      case Kind::kSend:
        ok = send_all(step.bytes);
        break;
      case Kind::kPause:
        // With only the wake pipe polled, a timeout is the Pause's normal end and a stop fails it.
        ok = WaitFor(-1, 0, wake_[0], static_cast<int>(step.ms)) == Wait::kTimedOut;
        break;
      case Kind::kHold: {
        {
          std::lock_guard lock(mutex_);
          holding_ = true;
          changed_.notify_all();
        }
        char byte = 0;
        // Release writes one byte per call, so a Release made before the Hold is still consumed by
        // it.
        ok = WaitFor(release_[0], POLLIN, wake_[0], kStepBoundMs) == Wait::kReady && read(release_[0], &byte, 1) == 1;
        std::lock_guard lock(mutex_);
        holding_ = false;
        break;
      }
      case Kind::kAwaitLine:
        ok = await("\r\n", 0);
        break;
      case Kind::kAwaitData:
        ok = await("\r\n.\r\n", 2);
        break;
      case Kind::kAwaitChunk:
        ok = await_chunk();
        break;
      case Kind::kStartTls:
        ok = start_tls(step);
        break;
      case Kind::kRenegotiate:
        // Only the HelloRequest goes out here; the client's new handshake is then read inside
        // receive.
        ok = tls.RequestRenegotiation(step.identity) && send_raw(tls.Output());
        break;
      case Kind::kReset: {
        // A zero linger makes the close below send RST.
        const linger abort{1, 0};
        setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        [[fallthrough]];
      }
      case Kind::kClose:
        open = false;
        break;
    }
    if (!ok || !open) break;
  }
  // Finish comes before the trailing recording, so ScriptFinished can succeed while the client is
  // still connected.
  Finish(connection, ok);

  // Record until the client closes, unless the script closed already.
  while (ok && open && WaitFor(connection.fd, POLLIN, wake_[0], -1) == Wait::kReady && receive()) {
  }
  close(connection.fd);
  std::lock_guard lock(mutex_);
  // ended is set after close, so an accessor that waits for it reads the final record.
  connection.ended = true;
  changed_.notify_all();
}

// Returns what was recorded even if the wait ran out; an index never accepted gives an empty
// string.
std::string ScriptedServer::Received(std::size_t connection) {
  Ended(connection);
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection]->received : std::string();
}

std::string ScriptedServer::ReceivedOnTheWire(std::size_t connection) {
  Ended(connection);
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection]->wire : std::string();
}

std::string ScriptedServer::ServerName(std::size_t connection) {
  Ended(connection);
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection]->serverName : std::string();
}

bool ScriptedServer::Ended(std::size_t connection) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kAccessorBound, [&] {
    return connection < connections_.size() && connections_[connection]->ended;
  });
}

std::size_t ScriptedServer::Connections() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kAccessorBound, [&] {
    // The acceptor takes the lock to accept: nothing pending means every
    // connection made so far is counted.
    pollfd pending{ListenerFd(), POLLIN, 0};
    if (poll(&pending, 1, 0) != 0) return false;
    for (const auto& connection : connections_) {
      if (!connection->ended) return false;
    }
    return true;
  });
  // The count is returned even when the wait timed out.
  return connections_.size();
}

bool ScriptedServer::Holding() {
  std::unique_lock lock(mutex_);
  // True once any connection holds; it does not say which.
  return changed_.wait_for(lock, kAccessorBound, [&] { return holding_; });
}

void ScriptedServer::Release() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(release_[1], &byte, 1);
}

// Waits until each scripted connection has finished its script, then reports whether all
// completed. False when fewer connections than scripts arrived within the bound; connections
// beyond the scripts are not checked.
bool ScriptedServer::ScriptFinished() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kAccessorBound, [&] {
    if (connections_.size() < scripts_.size()) return false;
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
      if (!connections_[i]->scriptDone) return false;
    }
    return true;
  });
  if (connections_.size() < scripts_.size()) return false;
  for (std::size_t i = 0; i < scripts_.size(); ++i) {
    if (!connections_[i]->scriptComplete) return false;
  }
  return true;
}

}  // namespace test_support
