/*
 * Starts programs with posix_spawn and stops them when their ChildProcess ends. Standard input is
 * a pipe or /dev/null, standard output is a pipe the parent reads, and standard error goes into
 * that pipe, into a log file, or stays inherited. ReadLine and ReadRest share pending_, so bytes
 * read past one line are not lost to the next call. Wait polls waitpid and caches the exit code,
 * which Freeze, Thaw and the destructor then consult. The destructor closes the input first and
 * escalates from SIGTERM to SIGKILL. RunCommand and CommandFailure wrap one complete run.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll with a negative timeout would block without limit once the deadline
// has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Copies this process's environment, then applies each change. For example, {"LANG=C", "HOME"}
// drops any existing LANG= and HOME= entries and appends LANG=C.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // Matching on name plus "=" keeps removing "PATH" from also removing "PATHEXT".
    std::erase_if(variables, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) variables.push_back(change);
  }
  return variables;
}

// The pointers point into texts, so texts must outlive them unchanged; the null entry ends the
// list, as posix_spawn requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const ChildOptions& options) {
  int input[2] = {-1, -1};
  int output[2];
  // Empty argv or a failed pipe leaves pid_ at -1, so Started() is false and the destructor does
  // nothing but close descriptors.
  if (argv.empty() || (options.inputPipe && pipe2(input, O_CLOEXEC) != 0)) return;
  // O_CLOEXEC keeps the parent's spare pipe ends out of the child; the dup2 file actions give the
  // child inheritable copies on 0, 1 and 2.
  if (pipe2(output, O_CLOEXEC) != 0) {
    if (options.inputPipe) {
      close(input[0]);
      close(input[1]);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.inputPipe)
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // errorToOutput takes precedence, so errorLog is ignored when both are set.
  if (options.errorToOutput)
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  else if (!options.errorLog.empty())
    posix_spawn_file_actions_addopen(&actions, 2, options.errorLog.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Copied because Pointers needs writable strings and argv is const.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = ChildEnvironment(environment);
  const std::vector<char*> argp = Pointers(arguments);
  const std::vector<char*> envp = Pointers(variables);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Process group 0 makes the child's own pid its group id, so -pid_ later addresses the whole
    // group.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  ownGroup_ = options.ownGroup;
  if (posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that reads see end of file once the child and its
  // descendants close theirs.
  close(output[1]);
  output_ = output[0];
  if (options.inputPipe) {
    // Only the write end stays with the parent; closing input_ later gives the child end of file
    // on its input.
    close(input[0]);
    input_ = input[1];
  }
}

ChildProcess::~ChildProcess() {
  // Input is closed first so that a child which ends when its input closes can exit before any
  // signal is sent.
  if (input_ >= 0) close(input_);
  // A negative pid makes kill address the whole process group.
  const pid_t target = ownGroup_ ? -pid_ : pid_;
  if (pid_ > 0 && !Wait(0)) {
    kill(target, SIGTERM);
    if (!Wait(2000)) {
      kill(target, SIGKILL);
      Wait(10000);
    }
  }
  // What the leader left running in its group goes with it.
  if (pid_ > 0 && ownGroup_) kill(target, SIGKILL);
  if (output_ >= 0) close(output_);
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
  // A recorded exit code is returned without polling again; a child that never started yields
  // nullopt.
  if (exitCode_ || pid_ <= 0) return exitCode_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child ended by a signal gets 128 plus the signal number, for example 143 after SIGTERM
      // (15).
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Freeze() const {
  // Does nothing once the exit has been recorded by Wait.
  if (pid_ > 0 && !exitCode_) kill(pid_, SIGSTOP);
}

void ChildProcess::Thaw() const {
  if (pid_ > 0 && !exitCode_) kill(pid_, SIGCONT);
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Lines already buffered are returned without touching the pipe.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd readable{output_, POLLIN, 0};
    const int ready = poll(&readable, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // On timeout or a poll error, bytes read so far stay in pending_ for the next call.
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t count = read(output_, chunk, sizeof chunk);
    // End of file or a read error also returns nullopt; an incomplete last line stays in pending_.
    if (count <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(count));
  }
}

std::string ChildProcess::ReadRest(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The clear() is needed because a moved-from string is only in a valid but unspecified state.
  std::string rest = std::move(pending_);
  pending_.clear();
  for (;;) {
    pollfd readable{output_, POLLIN, 0};
    const int ready = poll(&readable, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return rest;
    char chunk[4096];
    const ssize_t count = read(output_, chunk, sizeof chunk);
    if (count <= 0) return rest;
    rest.append(chunk, static_cast<std::size_t>(count));
  }
}

std::optional<std::string> RunCommand(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment, int timeoutMs) {
  // Default options apply: input from /dev/null and standard error inherited.
  ChildProcess command(argv, environment);
  if (!command.Started()) return std::nullopt;
  // Output is read to its end before waiting, so a child that fills the pipe is not left blocked
  // while the parent waits.
  std::string output = command.ReadRest(timeoutMs);
  // A timeout (nullopt) also compares unequal to 0; the destructor then stops the command.
  if (command.Wait(timeoutMs) != 0) return std::nullopt;
  return output;
}

std::string CommandFailure(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, int timeoutMs) {
  // Standard error joins the output so that the failure text includes it.
  ChildProcess command(argv, environment, ChildOptions{false, {}, true});
  std::string outcome = argv.empty() ? "" : argv[0];
  if (!command.Started()) return outcome + ": could not be started";
  const std::string output = command.ReadRest(timeoutMs);
  const std::optional<int> exit = command.Wait(timeoutMs);
  if (exit == 0) return {};
  for (std::size_t i = 1; i < argv.size(); ++i) outcome += " " + argv[i];
  // For example, a run of /bin/false gives "/bin/false: exit 1" followed by a newline.
  return outcome + (exit ? ": exit " + std::to_string(*exit) : ": did not end in time") + "\n" +
         output;
}

}  // namespace test_support
