// The real program on a virtual X display before a server that offers no
// STARTTLS: the connect asks before the login would go in clear; Enter
// answers No (the default) and nothing secret is sent, Y answers Yes and the
// login goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>

#include "base64.h"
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
constexpr const char* kPassword = "pass word";

TEST(ProgramQuestion, EnterAnswersNoAndSendsNothingSecretYAnswersYes) {
  TempHome home;
  const Script offer = test_support::Greeting().Reply("250-test\r\n250 AUTH LOGIN\r\n");
  // Each press that asks costs a connection that ends before AUTH.
  ScriptedServer server({Script(offer).Reply(test_support::kBye), Script(offer).Reply(test_support::kBye),
                         test_support::AuthLoginAccepted(offer).Reply(test_support::kBye)});
  const std::string settings = home.Path() + "/" + Utf8(u8"邮件发送配置.ini");
  for (const auto& [key, value] : {std::pair<std::string, std::string>{Gbk(u8"SMTP地址"), "127.0.0.1"},
                                   {Gbk(u8"SMTP端口"), std::to_string(server.Port())},
                                   {Gbk(u8"账号"), "zhang@example.com"},
                                   {Gbk(u8"密码"), kPassword}})
    ASSERT_TRUE(platform::WriteProfileString(settings, Gbk(u8"邮箱配置"), key, value));

  VirtualDisplay display(1024, 768);
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start";
  ChildProcess program({kProgram}, {display.Variable(), "QT_QPA_PLATFORM",
                                    "HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.Path() + "/.config"});
  ASSERT_TRUE(program.Started());
  const std::string window = display.FocusWindow("--class", "mailsender");
  ASSERT_FALSE(window.empty()) << "the window did not appear";

  // The next box titled 信息： other than the one given, with the keyboard;
  // the empty text when none came within ten seconds.
  const auto nextBox = [&](const std::string& before) {
    for (int tries = 0; tries < 100; ++tries) {
      std::istringstream boxes(display.Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", Utf8(u8"^信息：$")}));
      for (std::string box; std::getline(boxes, box);) {
        if (box.empty() || box == before) continue;
        display.Run({"/usr/bin/xdotool", "windowfocus", "--sync", box});
        return box;
      }
      usleep(100 * 1000);
    }
    return std::string();
  };
  // The focus starts in the server box; one step back is the connect button.
  display.Run({"/usr/bin/xdotool", "key", "--clearmodifiers", "shift+Tab", "space"});
  const std::string question = nextBox("");
  ASSERT_FALSE(question.empty()) << "no question";
  display.Run({"/usr/bin/xdotool", "key", "Return"});
  const std::string failed = nextBox(question);
  ASSERT_FALSE(failed.empty()) << "no report after No";
  display.Run({"/usr/bin/xdotool", "key", "space"});
  // Nothing of the login on the connection the No ended.
  const std::string refused = server.Received(0);
  EXPECT_EQ(refused.find("AUTH"), std::string::npos) << refused;
  EXPECT_EQ(server.ReceivedOnTheWire(0).find(smtp::Base64Encode(kPassword, false)), std::string::npos);

  // The connect button has the focus again once the window has it.
  display.Run({"/usr/bin/xdotool", "windowfocus", "--sync", window});
  display.Run({"/usr/bin/xdotool", "key", "space"});
  const std::string askedAgain = nextBox(failed);
  ASSERT_FALSE(askedAgain.empty()) << "no question on the second press";
  display.Run({"/usr/bin/xdotool", "key", "y"});
  ASSERT_FALSE(nextBox(askedAgain).empty()) << "no report after Yes";
  display.Run({"/usr/bin/xdotool", "key", "space"});

  display.Run({"/usr/bin/xdotool", "windowfocus", "--sync", window});
  display.Run({"/usr/bin/xdotool", "key", "Escape"});
  EXPECT_EQ(program.Wait(10000), 0);
  const std::string loggedIn = server.Received(2);
  EXPECT_NE(loggedIn.find("AUTH LOGIN\r\n"), std::string::npos) << loggedIn;
  EXPECT_NE(loggedIn.find(smtp::Base64Encode(kPassword, false)), std::string::npos) << loggedIn;
  EXPECT_EQ(server.Connections(), 3u);
}

}  // namespace
