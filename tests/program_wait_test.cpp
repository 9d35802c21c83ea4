// The real program on a virtual display with a window manager, while it
// waits for a slow server: the window repaints when it is uncovered, input
// made meanwhile acts on nothing, not even after the wait, and closing it
// ends the wait at once, shows no report, saves the settings and exits
// with 0.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "file_fixtures.h"
#include "gbk_text.h"
#include "profile.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "virtual_display.h"

namespace {

using test_support::ChildProcess;
using test_support::Gbk;
using test_support::Script;
using test_support::ScriptedServer;
using test_support::VirtualDisplay;

const std::string kProgram = std::string(MAILSENDER_BINARY_DIR) + "/mailsender";

// The program started with settings that name the server, on its own display.
class WaitingProgram {
 public:
  WaitingProgram(const TempHome& home, const ScriptedServer& server)
      : settings_(home.Path() + "/" + Utf8(u8"邮件发送配置.ini")),
        display_(1024, 768, VirtualDisplay::WindowManager::kOpenbox) {
    platform::WriteProfileString(settings_, Gbk(u8"邮箱配置"), Gbk(u8"SMTP地址"), "127.0.0.1");
    platform::WriteProfileString(settings_, Gbk(u8"邮箱配置"), Gbk(u8"SMTP端口"), std::to_string(server.Port()));
    if (!display_.Ready()) return;
    program_.emplace(std::vector<std::string>{kProgram},
                     std::vector<std::string>{display_.Variable(), "QT_QPA_PLATFORM", "HOME=" + home.Path(),
                                              "XDG_CONFIG_HOME=" + home.Path() + "/.config"});
    window_ = display_.FocusWindow("--class", "mailsender");
  }

  bool Started() const { return program_ && program_->Started() && !window_.empty(); }
  const VirtualDisplay& Display() const { return display_; }
  const std::string& Window() const { return window_; }
  ChildProcess& Program() { return *program_; }
  const std::string& Settings() const { return settings_; }

  // The focus starts in the server box; one step back is the connect button.
  void PressConnect() const { display_.Run({"/usr/bin/xdotool", "key", "--clearmodifiers", "shift+Tab", "space"}); }

  // A click at a point of the window's client area.
  void Click(int x, int y) const {
    display_.Run({"/usr/bin/xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
  }

  // The ids of the report boxes on the screen, one a line.
  std::string Reports() const {
    return display_.Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", Utf8(u8"^信息：$")});
  }

  // The window's pixels as the X server holds them now.
  std::string Capture(const std::string& name) const {
    const std::string file = settings_.substr(0, settings_.rfind('/') + 1) + name + ".png";
    display_.Run({"/usr/bin/import", "-window", window_, file});
    return file;
  }

 private:
  std::string settings_;
  VirtualDisplay display_;
  std::optional<ChildProcess> program_;
  std::string window_;
};

// The number of pixels in which two pictures differ.
long DifferentPixels(const std::string& a, const std::string& b) {
  const auto output =
      test_support::RunCommand({"/bin/sh", "-c", "/usr/bin/compare -metric AE '" + a + "' '" + b + "' null: 2>&1; true"});
  return output ? std::stol("0" + output->substr(0, output->find_first_not_of("0123456789"))) : -1;
}

TEST(ProgramWait, WindowRepaintsWhileItWaitsForAGreeting) {
  TempHome home;
  ScriptedServer server(Script().Pause(4000).Send("220 late\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n"));
  WaitingProgram program(home, server);
  ASSERT_TRUE(program.Started()) << "the program's window did not appear";
  program.PressConnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string before = program.Capture("before");

  // Another window over it, then gone: the X server keeps nothing of what was
  // under it, so only a window that paints shows its controls again.
  std::optional<ChildProcess> cover(std::in_place,
                                    std::vector<std::string>{"/usr/bin/xmessage", "-geometry", "1024x768+0+0", "cover"},
                                    std::vector<std::string>{program.Display().Variable()});
  ASSERT_FALSE(program.Display().Run({"/usr/bin/xdotool", "search", "--sync", "--name", "xmessage"}).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string covered = program.Capture("covered");
  cover.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string after = program.Capture("after");

  const long pixels = 424 * 424;
  EXPECT_GT(DifferentPixels(before, covered), pixels / 2) << "the cover did not cover the window";
  EXPECT_LT(DifferentPixels(before, after), pixels / 50) << "the window did not repaint";

  // The connect goes on to its end: the report box comes up.
  EXPECT_FALSE(program.Display().FocusWindow("--name", Utf8(u8"信息：")).empty());
}

TEST(ProgramWait, ClosingTheWindowEndsTheWaitAndSavesTheSettings) {
  for (const char* close : {"Escape", "alt+F4"}) {
    SCOPED_TRACE(close);
    TempHome home;
    ScriptedServer server(Script().AwaitLine());  // never greets
    WaitingProgram program(home, server);
    ASSERT_TRUE(program.Started()) << "the program's window did not appear";
    program.PressConnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.Display().Run({"/usr/bin/xdotool", "key", close});
    // A report box would hold the process; the wait itself lasts a minute.
    EXPECT_EQ(program.Program().Wait(5000), 0);
    EXPECT_EQ(platform::ReadProfileString(program.Settings(), Gbk(u8"邮箱配置"), Gbk(u8"SMTP地址"), "", 100),
              "127.0.0.1");
    EXPECT_EQ(FileMode(program.Settings()), 0600);
  }
}

// What an impatient user does while a send waits for the server to accept
// the end of its data, each step one xdotool command; and whether the
// program gets no time meanwhile, so that the wait ends with the input still
// queued, as it does for input that comes in the last moment of a wait.
struct ImpatientInput {
  const char* name;
  std::vector<std::vector<std::string>> steps;
  bool frozen;
};

class ProgramWaitInput : public testing::TestWithParam<ImpatientInput> {};

TEST_P(ProgramWaitInput, ActsOnNothingAndTheReportStaysUntilAnswered) {
  TempHome home;
  // The reply to the end of the data comes when the test has given its input.
  ScriptedServer server(test_support::Opened()
                            .Reply("250 sender ok\r\n")
                            .Reply("250 recipient ok\r\n")
                            .Reply("354 go ahead\r\n")
                            .AwaitData()
                            .Hold()
                            .Send("250 queued\r\n")
                            .Reply(test_support::kBye));
  WaitingProgram program(home, server);
  ASSERT_TRUE(program.Started()) << "the program's window did not appear";
  const VirtualDisplay& display = program.Display();
  program.PressConnect();
  ASSERT_FALSE(display.FocusWindow("--name", Utf8(u8"^信息：$")).empty()) << "no report of the connect";
  display.Run({"/usr/bin/xdotool", "key", "Return"});
  program.Click(200, 372);  // 编辑框_收件邮箱
  display.Run({"/usr/bin/xdotool", "type", "to@example.org"});
  program.Click(212, 408);  // 按钮1, which keeps the focus
  ASSERT_TRUE(server.Holding()) << "the mail did not reach its end of data";

  if (GetParam().frozen) program.Program().Freeze();
  for (const std::vector<std::string>& step : GetParam().steps) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), step.begin(), step.end());
    display.Run(argv);
  }
  server.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  program.Program().Thaw();

  const std::string report = display.FocusWindow("--name", Utf8(u8"^信息：$"));
  ASSERT_FALSE(report.empty()) << "no report of the send";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(program.Reports(), report) << "the report did not stay, or another came";
  display.Run({"/usr/bin/xdotool", "key", "Return"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(program.Reports(), "") << "the answered report stayed, or another came";
  display.Run({"/usr/bin/xdotool", "key", "Escape"});
  EXPECT_EQ(program.Program().Wait(5000), 0);
  const std::string received = server.Received();
  EXPECT_EQ(received.find("MAIL FROM:"), received.rfind("MAIL FROM:")) << received;
  EXPECT_TRUE(server.ScriptFinished()) << received;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ProgramWaitInput,
    testing::Values(
        ImpatientInput{"ClickEnterSpace", {{"click", "1"}, {"key", "Return"}, {"key", "space"}}, false},
        ImpatientInput{"ClickEnterSpaceQueued", {{"click", "1"}, {"key", "Return"}, {"key", "space"}}, true},
        ImpatientInput{"EnterSpaceClickQueued", {{"key", "Return"}, {"key", "space"}, {"click", "1"}}, true},
        ImpatientInput{"SpaceClickEnterQueued", {{"key", "space"}, {"click", "1"}, {"key", "Return"}}, true}),
    [](const testing::TestParamInfo<ImpatientInput>& info) { return std::string(info.param.name); });

}  // namespace
