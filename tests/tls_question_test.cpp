// The connect button before a server that cannot be verified: the user is
// asked, in a Yes/No box whose default is No, with the reason, the host and
// the certificate's fingerprint; No fails the connect with nothing secret
// sent, Yes goes on, and the answer holds for the rest of the run.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "base64.h"
#include "commands.h"
#include "fake_window.h"
#include "gbk_text.h"
#include "scripted_server.h"
#include "smtp_scripts.h"
#include "smtp_session.h"
#include "test_certificates.h"

namespace {

using test_support::AuthLoginAccepted;
using test_support::Gbk;
using test_support::Greeting;
using test_support::kBye;
using test_support::Script;
using test_support::ScriptedServer;
using test_support::ServerCertificate;
using test_support::TestCertificates;

constexpr std::uint32_t kTimeoutMs = 500;
constexpr const char* kPassword = "s3cret-pw";

const Script kOffer = Greeting().Reply("250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
const Script kNoOffer = Greeting().Reply("250-mail.test\r\n250 AUTH LOGIN\r\n");

const TestCertificates& Certificates() {
  const TestCertificates& certificates = TestCertificates::Shared();
  EXPECT_TRUE(certificates.Made()) << certificates.Error();
  return certificates;
}

class TlsQuestionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SSL_CERT_FILE", Certificates().CaFile().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    smtp::ProcessSession().bounds = {kTimeoutMs, kTimeoutMs};
  }
  void TearDown() override { smtp::ProcessSession().Disconnect(); }

  // The connect button with the server's values typed in.
  void PressConnect(const ScriptedServer& server, const char* password = kPassword) {
    window.SetText(app::Control::编辑框_SMTP地址, "localhost");
    window.SetText(app::Control::编辑框_smtp端口, std::to_string(server.Port()));
    window.SetText(app::Control::编辑框_发信账号, "tester");
    window.SetText(app::Control::编辑框_发信密码, password);
    app::OnConnectClicked(window);
  }

  FakeWindow window;
};

// Neither the password nor its base64 on any connection the server saw.
void ExpectNothingSecretSent(ScriptedServer& server) {
  for (std::size_t i = 0; i < server.Connections(); ++i) {
    const std::string wire = server.ReceivedOnTheWire(i);
    EXPECT_EQ(wire.find(kPassword), std::string::npos) << i;
    EXPECT_EQ(wire.find(smtp::Base64Encode(kPassword, false)), std::string::npos) << i;
    EXPECT_EQ(server.Received(i).find("AUTH"), std::string::npos) << i;
  }
}

const Script kStoppedAtCertificate = Script(kOffer).Reply("220 go ahead\r\n").StartTls();
const Script kLoggedInOverTls =
    AuthLoginAccepted(Script(kOffer).Reply("220 go ahead\r\n").StartTls().Reply("250 AUTH LOGIN\r\n")).Reply(kBye);

TEST_F(TlsQuestionTest, ACertificateThatFailsIsAskedAboutWithItsFingerprint) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    window = FakeWindow();
    window.answerYes = yes;
    ScriptedServer server({kStoppedAtCertificate, kLoggedInOverTls}, Certificates().Server(ServerCertificate::kSelfSigned));
    PressConnect(server);
    ASSERT_EQ(window.MessageBoxes().size(), 2u);
    const FakeWindow::ShownBox& question = window.MessageBoxes()[0];
    EXPECT_EQ(question.style, app::WindowOperations::kYesNoQuestion);
    EXPECT_FALSE(question.caption.has_value());
    // The fingerprint as openssl shows it, in two lines.
    std::string fingerprint = Certificates().Fingerprint(ServerCertificate::kSelfSigned);
    ASSERT_EQ(fingerprint.size(), 95u);
    fingerprint[47] = '\n';
    EXPECT_EQ(question.text,
              Gbk(u8"服务器“localhost”的证书未通过验证：签发者不受信任。\n\n证书的SHA-256指纹：\n") + fingerprint +
                  Gbk(u8"\n\n继续连接会把密码发给一个无法证实身份的服务器。除非管理员向你确认过这个指纹，请选“否”。\n\n"
                      u8"是否继续连接？"));
    EXPECT_EQ(window.MessageBoxes()[1].text, Gbk(yes ? u8"连接成功可以开始发送邮件" : u8"连接失败 请检查！"));
    EXPECT_EQ(window.IsDisabled(app::Control::按钮_登陆邮箱), yes ? 1 : 0);
    smtp::ProcessSession().Disconnect();
    if (yes) {
      EXPECT_EQ(server.Connections(), 2u);
      EXPECT_NE(server.Received(1).find("AUTH LOGIN"), std::string::npos);
    } else {
      EXPECT_EQ(server.Connections(), 1u);
      ExpectNothingSecretSent(server);
    }
  }
}

// No STARTTLS offered, or one that fails: the question says the password
// would go in clear.
TEST_F(TlsQuestionTest, APlainLoginIsAskedAboutAndNoSendsNothingSecret) {
  const struct {
    const char* name;
    std::vector<Script> scripts;
    const char8_t* reason;
  } cases[] = {
      {"not offered", {Script(kNoOffer).Reply(kBye)}, u8"”不提供加密连接（STARTTLS）。"},
      {"refused", {Script(kOffer).Reply("454 not now\r\n").Reply(kBye), Script(kOffer).Reply(kBye)},
       u8"”的加密连接（STARTTLS）未能建立。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window = FakeWindow();
    ScriptedServer server(c.scripts, Certificates().Server(ServerCertificate::kGood));
    PressConnect(server);
    EXPECT_EQ(window.MessageTexts(),
              (std::vector<TextValue>{
                  Gbk(u8"服务器“localhost") + Gbk(c.reason) +
                      Gbk(u8"\n\n继续连接，密码将不加密地发出，网络上的他人可以截获。除非你确知这个网络安全，请选“否”。\n\n"
                          u8"是否继续连接？"),
                  Gbk(u8"连接失败 请检查！")}));
    EXPECT_EQ(server.Connections(), c.scripts.size());
    ExpectNothingSecretSent(server);
  }
}

// Yes holds for the run: a connect that fails after it (a wrong password)
// and is pressed again meets the same certificate without a question.
TEST_F(TlsQuestionTest, TheAnswerHoldsForTheRun) {
  window.answerYes = true;
  const Script refused = Script(kOffer).Reply("220 go ahead\r\n").StartTls().Reply("250 AUTH LOGIN\r\n")
                             .Reply("334 VXNlcm5hbWU6\r\n").Reply("334 UGFzc3dvcmQ6\r\n").Reply("535 no\r\n").Reply(kBye);
  ScriptedServer server({kStoppedAtCertificate, refused, kLoggedInOverTls},
                        Certificates().Server(ServerCertificate::kSelfSigned));
  PressConnect(server);
  PressConnect(server);
  ASSERT_EQ(window.MessageBoxes().size(), 3u);
  EXPECT_EQ(window.MessageBoxes()[0].style, app::WindowOperations::kYesNoQuestion);
  EXPECT_EQ(window.MessageTexts()[1], Gbk(u8"连接失败 请检查！"));
  EXPECT_EQ(window.MessageTexts()[2], Gbk(u8"连接成功可以开始发送邮件"));
  smtp::ProcessSession().Disconnect();
  EXPECT_EQ(server.Connections(), 3u);
  EXPECT_NE(server.Received(2).find("AUTH LOGIN"), std::string::npos);
}

// Without a password nothing secret goes out: HELO, and no question.
TEST_F(TlsQuestionTest, AConnectWithoutAPasswordAsksNothing) {
  ScriptedServer server(Greeting().Reply("250 hello\r\n").Reply(kBye));
  PressConnect(server, "");
  EXPECT_EQ(window.MessageTexts(), std::vector<TextValue>{Gbk(u8"连接成功可以开始发送邮件")});
  smtp::ProcessSession().Disconnect();
  EXPECT_EQ(server.Received(0).substr(0, 5), "HELO ");
}

}  // namespace
