#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A program a test starts and always stops: the destructor ends it (SIGTERM,
// then SIGKILL after a bounded wait) unless it has ended already.
struct ChildOptions {
  // The child's standard input is a pipe held open while its ChildProcess
  // lives, for a child that ends when its input closes; else /dev/null.
  bool inputPipe = false;
  // Standard error is appended to this file; inherited when empty.
  std::string errorLog;
  // Standard error joins standard output (errorLog is then unused).
  bool errorToOutput = false;
  // The child leads a process group of its own, and the destructor ends the
  // whole group: for a server whose helpers would outlive it.
  bool ownGroup = false;
};

class ChildProcess {
 public:
  // argv[0] is the program's path. environment changes this process's
  // environment for the child: "NAME=value" sets a variable, "NAME" alone
  // removes it. Standard output is read through ReadLine and ReadRest.
  ChildProcess(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment = {},
               const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // The exit code once the child has ended within timeoutMs (128 + the signal
  // when a signal ended it); nullopt while it still runs.
  std::optional<int> Wait(int timeoutMs);
  // Stops the child where it is and lets it go on again: a program that gets
  // no time for a moment, as on a busy machine.
  void Freeze() const;
  void Thaw() const;
  // Reads standard output until a line is complete or timeoutMs has passed;
  // the line without its LF, or nullopt.
  std::optional<std::string> ReadLine(int timeoutMs);
  // Everything left on standard output until the child closes it (bounded).
  std::string ReadRest(int timeoutMs);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ownGroup_ = false;
  std::string pending_;
  std::optional<int> exitCode_;
};

// Runs a command to its end (at most timeoutMs, else it is stopped) and gives
// its standard output; nullopt when it failed or did not end in time.
std::optional<std::string> RunCommand(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment = {},
                                      int timeoutMs = 10000);

// Runs a command to its end like RunCommand; the empty text when it exited
// with 0, else what went wrong: the command, its exit and all it printed.
std::string CommandFailure(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment = {},
                           int timeoutMs = 10000);

}  // namespace test_support
