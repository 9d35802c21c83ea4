// The real program as a user runs it, on a virtual X display: it connects with
// the stored settings, and when its window is closed it saves the settings
// and its session sends QUIT as the process ends.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "file_fixtures.h"
#include "gbk_text.h"
#include "profile.h"
#include "scripted_server.h"
#include "tcp_socket.h"
#include "virtual_display.h"

namespace {

using test_support::ChildProcess;
using test_support::Gbk;
using test_support::Script;
using test_support::ScriptedServer;
using test_support::VirtualDisplay;

const std::string kProgram = std::string(MAILSENDER_BINARY_DIR) + "/mailsender";

TEST(ProgramClose, SavesTheSettingsAndQuitsTheOpenSessionAsTheProcessEnds) {
  TempHome home;
  ScriptedServer server(Script()
                            .Send("220 test ESMTP\r\n")
                            .Reply("250-test\r\n250 8BITMIME\r\n")
                            .Reply("221 bye\r\n"));
  // No desktop folder in the new home: the settings file lies in the home.
  const std::string settings = home.Path() + "/" + Utf8(u8"邮件发送配置.ini");
  const std::string port = std::to_string(server.Port());
  for (const auto& [key, value] : {std::pair<std::string, std::string>{Gbk(u8"SMTP地址"), "127.0.0.1"},
                                   {Gbk(u8"SMTP端口"), port},
                                   {Gbk(u8"账号"), Gbk(u8"张三@example.com")},
                                   {Gbk(u8"密码"), Gbk(u8"密 码")}})
    ASSERT_TRUE(platform::WriteProfileString(settings, Gbk(u8"邮箱配置"), key, value));

  VirtualDisplay display(1024, 768);
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start";

  ChildProcess program({kProgram}, {display.Variable(), "QT_QPA_PLATFORM", "HOME=" + home.Path(),
                                    "XDG_CONFIG_HOME=" + home.Path() + "/.config"});
  ASSERT_TRUE(program.Started());
  const std::string window = display.FocusWindow("--class", "mailsender");
  ASSERT_FALSE(window.empty()) << "the window did not appear";

  // The focus starts in the server box; one step back is the connect button.
  display.Run({"/usr/bin/xdotool", "key", "--clearmodifiers", "shift+Tab", "space"});
  ASSERT_FALSE(display.FocusWindow("--name", Utf8(u8"信息：")).empty()) << "no report box";
  display.Run({"/usr/bin/xdotool", "key", "space"});

  display.Run({"/usr/bin/xdotool", "windowfocus", "--sync", window});
  display.Run({"/usr/bin/xdotool", "key", "Escape"});
  EXPECT_EQ(program.Wait(10000), 0);

  const std::string sent = server.Received();
  const std::string host = platform::LocalHostName().empty() ? "localhost" : platform::LocalHostName();
  // Nothing after the connect's EHLO until the process ended.
  EXPECT_EQ(sent, "EHLO " + host + "\r\nQUIT\r\n");
  EXPECT_TRUE(server.ScriptFinished());
  for (const auto& [key, value] : {std::pair<std::string, std::string>{Gbk(u8"SMTP地址"), "127.0.0.1"},
                                   {Gbk(u8"SMTP端口"), port},
                                   {Gbk(u8"账号"), Gbk(u8"张三@example.com")},
                                   {Gbk(u8"密码"), Gbk(u8"密 码")}})
    EXPECT_EQ(platform::ReadProfileString(settings, Gbk(u8"邮箱配置"), key, "", 10240), value) << key;
  EXPECT_EQ(FileMode(settings), 0600);
}

}  // namespace
