#include "virtual_display.h"

namespace test_support {

VirtualDisplay::VirtualDisplay(int width, int height, WindowManager windowManager) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  const auto number = server_->ReadLine(10000);
  if (!number) return;
  name_ = ":" + *number;
  if (windowManager == WindowManager::kOpenbox) {
    // The start-up command runs once openbox manages the screen, so a window
    // mapped after it gets its frame.
    windowManager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/openbox", "--sm-disable", "--startup", "/bin/echo managing"},
        std::vector<std::string>{Variable()});
    // Its own messages go to the same output, before and after.
    std::optional<std::string> line;
    do line = windowManager_->ReadLine(10000);
    while (line && *line != "managing");
    if (!line) return;
  }
  ready_ = true;
}

std::string VirtualDisplay::Run(std::vector<std::string> argv) const {
  const auto output = RunCommand(argv, {Variable()});
  if (!output) return {};
  std::string text = *output;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string VirtualDisplay::FocusWindow(const std::string& what, const std::string& pattern) const {
  std::string id = Run({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", what, pattern});
  id = id.substr(0, id.find('\n'));
  if (!id.empty()) Run({"/usr/bin/xdotool", "windowfocus", "--sync", id});
  return id;
}

}  // namespace test_support
