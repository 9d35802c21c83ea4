// The real program's window on a virtual X display under a real window
// manager, which draws a frame and a title bar around it.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "child_process.h"
#include "file_fixtures.h"
#include "virtual_display.h"

namespace {

using test_support::ChildProcess;
using test_support::VirtualDisplay;

const std::string kProgram = std::string(MAILSENDER_BINARY_DIR) + "/mailsender";

struct Rect {
  int left, top, width, height;
};

// The number after `label` in xwininfo's report, or -1.
int Field(const std::string& report, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(label + ":\\s*(0x[0-9a-f]+|-?\\d+)"))) return -1;
  return static_cast<int>(std::stol(match[1], nullptr, 0));
}

// The outermost window around `window` below the root: the frame the window
// manager drew, as the X server has it.
std::optional<Rect> FrameOf(const VirtualDisplay& display, const std::string& window) {
  std::string id = window;
  for (int depth = 0; depth < 8; ++depth) {
    const std::string tree = display.Run({"/usr/bin/xwininfo", "-id", id, "-tree"});
    const int parent = Field(tree, "Parent window id"), root = Field(tree, "Root window id");
    if (parent < 0 || root < 0) return std::nullopt;
    if (parent == root) {
      const std::string report = display.Run({"/usr/bin/xwininfo", "-id", id});
      return Rect{Field(report, "Absolute upper-left X"), Field(report, "Absolute upper-left Y"),
                  Field(report, "Width"), Field(report, "Height")};
    }
    id = std::to_string(parent);
  }
  return std::nullopt;
}

TEST(ProgramWindow, FrameDrawnByTheWindowManagerIsCentredOnTheScreen) {
  constexpr int kScreenWidth = 1280, kScreenHeight = 1024;
  TempHome home;
  VirtualDisplay display(kScreenWidth, kScreenHeight, VirtualDisplay::WindowManager::kOpenbox);
  ASSERT_TRUE(display.Ready()) << "Xvfb or openbox did not start";

  ChildProcess program({kProgram}, {display.Variable(), "QT_QPA_PLATFORM"});
  ASSERT_TRUE(program.Started());
  const std::string window = display.FocusWindow("--class", "mailsender");
  ASSERT_FALSE(window.empty()) << "the window did not appear";

  // The window is centred again once its frame is drawn: give it a moment.
  std::optional<Rect> frame;
  const auto centred = [&] {
    return frame && frame->left == (kScreenWidth - frame->width) / 2 &&
           frame->top == (kScreenHeight - frame->height) / 2;
  };
  for (int tries = 0; tries < 50 && !centred(); ++tries) {
    if (tries > 0 && program.Wait(100)) break;  // the pause; the program must not end
    frame = FrameOf(display, window);
  }
  ASSERT_TRUE(frame) << "no frame found";
  // A title bar above the 424 by 424 client area: the frame is the manager's.
  EXPECT_GT(frame->height, 424);
  EXPECT_EQ(frame->left, (kScreenWidth - frame->width) / 2);
  EXPECT_EQ(frame->top, (kScreenHeight - frame->height) / 2);
}

}  // namespace
