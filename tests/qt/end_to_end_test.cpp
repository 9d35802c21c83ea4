// The program's whole job through the real window, the real handlers and the
// process's session, against a scripted SMTP server on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

#include "aiosmtpd_server.h"
#include "file_fixtures.h"
#include "loopback_ports.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "smtp_session.h"
#include "window_driver.h"

namespace {

using app::Control;
using test_support::Accept;
using test_support::kBye;
using test_support::Script;
using test_support::ScriptedServer;

// Each test gets a fresh temporary home and a window driven through the real handlers. Members are
// built in declaration order, so the home exists before the driver makes its window, and window_
// can bind to the driver's window only because it is declared after driver_.
class EndToEnd : public testing::Test {
 protected:
  // Sets the connection boxes straight to these texts, with the port written as a number. Call it
  // before pressing the connect button. The default account has no display name.
  void TypeConnection(int port, const char* account = "zhang@example.com") {
    driver_.Type(Control::编辑框_SMTP地址, "127.0.0.1");
    driver_.Type(Control::编辑框_smtp端口, std::to_string(port));
    driver_.Type(Control::编辑框_发信账号, account);
    driver_.Type(Control::编辑框_发信密码, "secret");
  }
  // The body is typed with a bare "\n"; the window reads it back with "\r\n", as the send test
  // checks.
  void TypeMessage() {
    driver_.Type(Control::编辑框_标题, "周报");
    driver_.Type(Control::编辑框_内容, "第一行\n第二行");
    driver_.Type(Control::编辑框_收件邮箱, "li@example.com");
  }

  TempHome home_;  // before the window: its created event reads the settings
  test_support::WindowDriver driver_;
  MainWindow& window_ = driver_.Window();
};

// The greeting and an EHLO answer without AUTH: the session opens at once.
Script OpenedWithEhlo() { return test_support::Greeting().Reply("250-test\r\n250 8BITMIME\r\n"); }

// A fresh home leaves all four connection boxes empty. Connecting then shows exactly one failure
// box, and no control is left locked.
TEST_F(EndToEnd, FirstRunWithoutSettingsFailsToConnectAtOnce) {
  for (Control box : {Control::编辑框_SMTP地址, Control::编辑框_smtp端口, Control::编辑框_发信账号,
                      Control::编辑框_发信密码})
    EXPECT_EQ(driver_.Text(box), "") << static_cast<int>(box);

  const auto reports = driver_.Press(Control::按钮_登陆邮箱);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "连接失败 请检查！");
  EXPECT_EQ(driver_.LockedControls(), 0);
}

// The server would greet anyone who connects. The zero connection count shows the "connect first"
// check comes before any network use.
TEST_F(EndToEnd, SendBeforeConnectReachesNoServer) {
  ScriptedServer server(Script().Send("220 test\r\n"));
  TypeConnection(server.Port());
  TypeMessage();

  const auto reports = driver_.Press(Control::按钮1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "请先连接邮箱");
  EXPECT_EQ(server.Connections(), 0u);
}

// The account carries a display name. The envelope must use only the address inside the angle
// brackets, while From and Reply-To keep the name, encoded.
TEST_F(EndToEnd, ConnectThenSendAcceptedMail) {
  ScriptedServer server(Accept(OpenedWithEhlo()).Reply(kBye));
  TypeConnection(server.Port(), "张三 <zhang@example.com>");
  TypeMessage();

  // Exactly one box appears because this server offers no AUTH, so no plaintext-login question is
  // asked. connectionBoxesEnabled being true means the five connection controls are locked only
  // after the success box is dismissed.
  auto reports = driver_.Press(Control::按钮_登陆邮箱);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "连接成功可以开始发送邮件");
  EXPECT_TRUE(reports[0].connectionBoxesEnabled) << "locked before the box was dismissed";
  EXPECT_EQ(driver_.LockedControls(), 5);

  // Only the message boxes and the send button take the focus now. The
  // offscreen platform does not give the window back its activation when a
  // box closes.
  window_.activateWindow();
  // QTest::keyClick goes to the focus widget, so the window must be active again before the Tab
  // presses mean anything.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  window_.ControlWidget(Control::编辑框_标题)->setFocus();
  // With the four connection boxes and the connect button disabled, Tab skips them. From the title
  // it visits body, recipients and send, then wraps back to the title.
  const Control cycle[] = {Control::编辑框_内容, Control::编辑框_收件邮箱, Control::按钮1, Control::编辑框_标题};
  for (Control next : cycle) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window_.ControlWidget(next)) << static_cast<int>(next);
  }

  // A successful send leaves every message box holding its text. The body reads back with CR LF
  // between its lines, although it was typed with "\n".
  reports = driver_.Press(Control::按钮1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "发送成功");
  EXPECT_EQ(driver_.Text(Control::编辑框_标题), "周报");
  EXPECT_EQ(driver_.Text(Control::编辑框_内容), "第一行\r\n第二行");
  EXPECT_EQ(driver_.Text(Control::编辑框_收件邮箱), "li@example.com");
  EXPECT_EQ(driver_.LockedControls(), 5);

  // Disconnecting ends the session with QUIT, so Received holds the whole dialogue; the ends_with
  // check below relies on this.
  smtp::ProcessSession().Disconnect();
  const std::string sent = server.Received();
  EXPECT_NE(sent.find("MAIL FROM:<zhang@example.com>\r\nRCPT TO:<li@example.com>\r\nDATA\r\n"),
            std::string::npos) << sent;
  // The display name is GBK in encoded words; the address is the account's.
  EXPECT_NE(sent.find("\r\nFrom: =?gb2312?B?1cXI/Q==?= <zhang@example.com>\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nReply-To: =?gb2312?B?1cXI/Q==?= <zhang@example.com>\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nTo: li@example.com\r\n"), std::string::npos) << sent;
  // The body's lines, GBK "第一行\r\n第二行", in base64.
  EXPECT_NE(sent.find("\r\n\r\ntdrSu9DQDQq12rb+0NA=\r\n\r\n.\r\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("QUIT\r\n")) << sent;
  EXPECT_TRUE(server.ScriptFinished());
}

TEST_F(EndToEnd, RefusedSendSaysWhyAndCanBeSentAgain) {
  // The first send meets an accepted MAIL, a refused RCPT and an accepted RSET. Accept then
  // appends a second, complete transaction for the retry, and kBye answers the QUIT.
  ScriptedServer server(
      Accept(OpenedWithEhlo().Reply("250 sender ok\r\n").Reply("550 5.1.1 no such user here\r\n").Reply("250 reset\r\n"))
          .Reply(kBye));
  TypeConnection(server.Port());
  TypeMessage();
  ASSERT_EQ(driver_.Press(Control::按钮_登陆邮箱).size(), 1u);

  auto reports = driver_.Press(Control::按钮1);
  ASSERT_EQ(reports.size(), 1u);
  // The box shows the server's reply text after its 550 code, so the user learns why the send
  // failed.
  EXPECT_EQ(reports[0].text, "发送失败：5.1.1 no such user here");
  EXPECT_EQ(driver_.LockedControls(), 5);
  EXPECT_EQ(driver_.Text(Control::编辑框_标题), "周报");

  // The retry goes over the same session without a new connect, because the failed send left the
  // controls locked.
  reports = driver_.Press(Control::按钮1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "发送成功");

  smtp::ProcessSession().Disconnect();
  const std::string sent = server.Received();
  const std::string envelope = "MAIL FROM:<zhang@example.com>\r\nRCPT TO:<li@example.com>\r\n";
  // The failed transaction must end in RSET. The search for the second envelope, ending in DATA,
  // starts after it, so it cannot match the first.
  const auto first = sent.find(envelope + "RSET\r\n");
  ASSERT_NE(first, std::string::npos) << sent;
  EXPECT_NE(sent.find(envelope + "DATA\r\n", first + 1), std::string::npos) << sent;
  EXPECT_TRUE(server.ScriptFinished());
}

// The listener refuses connections, so the first connect fails. A real server waits on another
// port for the corrected retry.
TEST_F(EndToEnd, FailedConnectCanBeRetriedWithCorrectedValues) {
  ScriptedServer server(OpenedWithEhlo().Reply(kBye));
  const test_support::LoopbackListener closed(test_support::LoopbackListener::kRefusing);
  TypeConnection(closed.Port());

  auto reports = driver_.Press(Control::按钮_登陆邮箱);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "连接失败 请检查！");
  EXPECT_EQ(driver_.LockedControls(), 0);

  // Only the port is retyped: after a failed connect nothing is locked, and the other boxes keep
  // their texts.
  driver_.Type(Control::编辑框_smtp端口, std::to_string(server.Port()));
  reports = driver_.Press(Control::按钮_登陆邮箱);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "连接成功可以开始发送邮件");
  EXPECT_EQ(driver_.LockedControls(), 5);
}

TEST_F(EndToEnd, ConnectsWithAuthLoginAndSendsToARealServer) {
  // LoginMethods records the methods the client actually used, and the test expects LOGIN alone.
  test_support::AiosmtpdServer server("tester@example.com", "pass word", {"PLAIN"});
  ASSERT_TRUE(server.started()) << server.error();
  driver_.Type(Control::编辑框_SMTP地址, "127.0.0.1");
  driver_.Type(Control::编辑框_smtp端口, std::to_string(server.port()));
  driver_.Type(Control::编辑框_发信账号, "tester@example.com");
  driver_.Type(Control::编辑框_发信密码, "pass word");
  driver_.Type(Control::编辑框_标题, "中文主题：本周的工作总结与下周的计划安排（请查收）");
  driver_.Type(Control::编辑框_内容, "第一行\n第二行：测试");
  // Two recipients, one with a display name, separated by ';'. The To header joins them with ", ",
  // and the envelope lists only the bare addresses.
  driver_.Type(Control::编辑框_收件邮箱, "李四 <li@example.com>; wang@example.com");

  // The server offers no STARTTLS: the user is asked, and answers Yes.
  auto reports = driver_.Press(Control::按钮_登陆邮箱);
  // Two boxes are shown: first the plaintext-login question, answered Yes by the driver, then the
  // success text.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text,
            "服务器“127.0.0.1”不提供加密连接（STARTTLS）。\n\n"
            "继续连接，密码将不加密地发出，网络上的他人可以截获。除非你确知这个网络安全，请选“否”。\n\n"
            "是否继续连接？");
  EXPECT_EQ(reports[1].text, "连接成功可以开始发送邮件");
  EXPECT_EQ(server.LoginMethods(), std::vector<std::string>{"LOGIN"});

  reports = driver_.Press(Control::按钮1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "发送成功");

  ASSERT_EQ(server.MessageCount(), 1);
  auto mail = server.DecodeMessage(1);
  EXPECT_EQ(mail["subject"], "中文主题：本周的工作总结与下周的计划安排（请查收）");
  EXPECT_EQ(mail["body"], "第一行\r\n第二行：测试");
  // From and Reply-To hold only the address, because this account has no display name.
  EXPECT_EQ(mail["from"], "tester@example.com");
  EXPECT_EQ(mail["reply_to"], "tester@example.com");
  EXPECT_EQ(mail["to"], "李四 <li@example.com>, wang@example.com");
  EXPECT_EQ(mail["mail_from"], "tester@example.com");
  EXPECT_EQ(mail["rcpt_tos"], "li@example.com,wang@example.com");
}

// What GBK lacks (emoji, Korean, CJK Extension B, accented Greek) arrives as
// typed: subject, display name and body read back by Python's email package.
TEST_F(EndToEnd, EveryTypedCharacterArrives) {
  test_support::AiosmtpdServer server("tester@example.com", "secret");
  ASSERT_TRUE(server.started()) << server.error();
  TypeConnection(server.port(), "tester@example.com");
  const std::string subject = "生日快乐🎂 한국어 𠮷野家 Ελληνικά ✓ 玥 €";
  driver_.Type(Control::编辑框_标题, subject);
  driver_.Type(Control::编辑框_内容, "🎂 생일 축하해요\n𠮷 €");
  driver_.Type(Control::编辑框_收件邮箱, "김민준🎂 <kim@example.com>");

  // The server offers no STARTTLS, so the connect shows two boxes, as in the test above.
  ASSERT_EQ(driver_.Press(Control::按钮_登陆邮箱).size(), 2u);  // the question, answered Yes
  const auto reports = driver_.Press(Control::按钮1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "发送成功");

  ASSERT_EQ(server.MessageCount(), 1);
  auto mail = server.DecodeMessage(1);
  EXPECT_EQ(mail["subject"], subject);
  // The body's typed "\n" comes back as "\r\n". Every character, including those outside GBK,
  // survives the round trip.
  EXPECT_EQ(mail["body"], "🎂 생일 축하해요\r\n𠮷 €");
  EXPECT_EQ(mail["to"], "김민준🎂 <kim@example.com>");
}

}  // namespace
