#pragma once
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace test_support {

// An X server of the test's own (Xvfb, on a display number it picks itself),
// with or without a window manager (openbox), for the real program and the X
// tools run against it. Both end with the object.
class VirtualDisplay {
 public:
  enum class WindowManager { kNone, kOpenbox };

  VirtualDisplay(int width, int height, WindowManager windowManager = WindowManager::kNone);

  // True once the server, and the window manager if asked for, are running.
  bool Ready() const { return ready_; }
  // "DISPLAY=:N", for the environment of a program shown on this display.
  std::string Variable() const { return "DISPLAY=" + name_; }

  // Runs an X tool against the display; its output without the final line
  // break, or the empty text when it failed.
  std::string Run(std::vector<std::string> argv) const;
  // Waits (bounded by xdotool's own retries and Run's limit) for a visible
  // window whose name or class (what: "--name", "--class") matches pattern,
  // and gives it the keyboard; its id, or the empty text.
  std::string FocusWindow(const std::string& what, const std::string& pattern) const;

 private:
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::string name_;
  bool ready_ = false;
};

}  // namespace test_support
