// The mail as others judge it: a relay that enforces RFC 5322's line limit
// passes it on, and a spam filter's local rules find nothing in its form that
// they do not find in the same text composed by Python's email package.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aiosmtpd_server.h"
#include "base64.h"
#include "child_process.h"
#include "exim_server.h"
#include "file_fixtures.h"
#include "gb18030_text.h"
#include "message_id.h"
#include "smtp_session.h"
#include "temp_folder.h"
#include "test_certificates.h"

namespace {

using test_support::AiosmtpdServer;
using test_support::EximServer;
using test_support::Gb18030;
using test_support::PrivateMailServer;
using test_support::ServerCertificate;
using test_support::TestCertificates;

// The same credentials go to the smarthost and the relay, and the session logs in at the relay
// with them.
constexpr const char* kUser = "tester@example.com";
constexpr const char* kPassword = "pass word:1";

std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// A mail to 60 people with Chinese names and a subject of 2,000 ASCII
// characters: an Exim that relays it to a smarthost, refusing lines over 998
// characters, delivers it there whole.
TEST(MailFormTest, LongHeadersPassARelayThatEnforcesTheLineLimit) {
  // Skipped, with the reason given, whenever CannotRun reports one.
  if (const std::string why = PrivateMailServer::CannotRun(); !why.empty()) GTEST_SKIP() << why;
  const TestCertificates& certificates = TestCertificates::Shared();
  // The final destination: the relay forwards mail to this server's port.
  AiosmtpdServer smarthost(kUser, kPassword);
  ASSERT_TRUE(smarthost.started()) << smarthost.error();
  // The relay presents the good server certificate and forwards to the smarthost's port.
  EximServer relay(kUser, kPassword, certificates.Server(ServerCertificate::kGood), 300, {},
                   smarthost.port());
  ASSERT_TRUE(relay.Started()) << relay.Error();
  // The client trusts the test CA alone.
  setenv("SSL_CERT_FILE", certificates.CaFile().c_str(), 1);

  std::string recipients, decodedTo, envelope;
  // Builds three lists at once: GB18030 names with addresses joined by "," for the session, the
  // UTF-8 form joined by ", " as the decoder shows it, and the bare addresses as the envelope
  // should list them. For i = 1 the name is "收件人1号张伟".
  for (int i = 1; i <= 60; ++i) {
    const std::string address = "user" + std::to_string(i) + "@example.com";
    const std::string name = Utf8(u8"收件人") + std::to_string(i) + Utf8(u8"号张伟");
    recipients += (i == 1 ? "" : ",") + Gb18030(std::u8string(name.begin(), name.end())) + " <" +
                  address + ">";
    decodedTo += (i == 1 ? "" : ", ") + name + " <" + address + ">";
    envelope += (i == 1 ? "" : ",") + address;
  }
  std::string subject;
  // Appends "word0 ", "word1 " and so on until the subject holds at least 2000 bytes, then cuts it
  // to exactly 2000; the text is ASCII, so the cut splits no character.
  for (int i = 0; subject.size() < 2000; ++i) subject += "word" + std::to_string(i) + " ";
  subject.resize(2000);

  smtp::SmtpSession session;
  // Logs in on the relay's STARTTLS port, relying on the CA file set above.
  ASSERT_TRUE(session.Connect("127.0.0.1", relay.StartTlsPort(), kUser, kPassword, 2000))
      << session.lastErrorText;
  // No Cc, no Bcc, and a From with no display name.
  EXPECT_EQ(session.SendMail(subject, "body\r\n", recipients, "", "", kUser), "");
  session.Disconnect();

  // The relay forwards on its own schedule, so the smarthost is polled every 50 ms for up to 20
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (smarthost.MessageCount() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(smarthost.MessageCount(), 1) << relay.Log();
  auto mail = smarthost.DecodeMessage(1);
  // The 2000-character subject comes back whole after crossing a relay that refuses long lines.
  EXPECT_EQ(mail["subject"], subject);
  EXPECT_EQ(mail["to"], decodedTo);
  EXPECT_EQ(mail["rcpt_tos"], envelope);
}

// The texts of one mail as UTF-8.
struct Texts {
  // Labels the case and names its files.
  const char* name;
  std::u8string_view sender, recipient, subject, body;
};

// Writes the same mail composed by Python's email package, with a Message-ID,
// to path.
constexpr char kComposeScript[] = R"(
import sys
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
path, sender, recipient, subject, body = sys.argv[1:6]
message = EmailMessage()
message['From'] = sender + ' <zhangsan@example.com>'
message['To'] = recipient + ' <lisi@example.com>'
message['Subject'] = subject
message['Date'] = formatdate(localtime=True)
message['Message-ID'] = make_msgid(domain='example.com')
message['Reply-To'] = sender + ' <zhangsan@example.com>'
message.set_content(body)
with open(path, 'wb') as f:
    f.write(message.as_bytes())
)";

// The names of the rules each mail hits under SpamAssassin's local rules, in
// the order of the paths.
std::vector<std::string> RuleHits(const std::vector<std::string>& paths, const std::string& home) {
  // One run checks every path; -L keeps to local rules and -t writes a report for each message.
  std::vector<std::string> argv = {"/usr/bin/spamassassin", "-L", "-t"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  // HOME points at the test folder so the run's per-user files stay there; the run may take up to
  // 60000 ms.
  const std::optional<std::string> report =
      test_support::RunCommand(argv, {"HOME=" + home}, 60000);
  std::vector<std::string> hits;
  // A failed run gives no hits, which the caller's size check then rejects.
  if (!report) return hits;
  // "X-Spam-Status: No, score=-0.0 required=5.0 tests=A,B,\n\tC autolearn=..."
  const std::regex status(R"(X-Spam-Status: [^\n]*?tests=([\s\S]*?)\s+autolearn=)");
  // Each X-Spam-Status header yields one capture: the tests= list, taken lazily so that it stops
  // at the first autolearn=, even across folded lines.
  for (std::sregex_iterator it(report->begin(), report->end(), status), end; it != end; ++it) {
    std::string rules = (*it)[1];
    // Drops the folding whitespace, so "A,B,\n\tC" becomes "A,B,C".
    rules.erase(std::remove_if(rules.begin(), rules.end(), ::isspace), rules.end());
    hits.push_back(rules);
  }
  return hits;
}

TEST(MailFormTest, SpamFilterFindsNothingAStandardComposerAvoids) {
  if (access("/usr/bin/spamassassin", X_OK) != 0) GTEST_SKIP() << "no spamassassin";
  // One case stays within GB2312; the other reaches beyond GBK with emoji, Korean, a CJK Extension
  // B character and Greek.
  const Texts cases[] = {
      {"Gb2312", u8"张三", u8"李四", u8"关于下周一项目进度讨论会的通知", u8"你好，\n请准时参加。\n"},
      {"BeyondGbk", u8"王玥", u8"김철수", u8"生日快乐🎂 한국어 𠮷野家 Ελληνικά ✓",
       u8"生日快乐🎂 한국어 𠮷野家 Ελληνικά ✓\n"},
  };
  test_support::TempFolder folder("spam_rules");
  ASSERT_TRUE(folder.Made());
  std::vector<std::string> paths;
  for (const Texts& c : cases) {
    smtp::MailMessage ours;
    ours.from = {Gb18030(c.sender), "zhangsan@example.com"};
    ours.to = {{Gb18030(c.recipient), "lisi@example.com"}};
    ours.replyTo = ours.from;
    ours.subject = Gb18030(c.subject);
    TextValue body = Gb18030(c.body);
    // The Python script gets the body with \n line ends, while our message gets CRLF.
    ours.body = std::regex_replace(body, std::regex("\n"), "\r\n");
    // An ID in the sender's domain, matching make_msgid(domain='example.com') in the other file.
    ours.messageId = smtp::NewMessageId(ours.from.address);
    const std::string ourPath = folder.Path() + "/" + c.name + ".ours.eml";
    // Our file is the header block followed by the base64-encoded body.
    ASSERT_TRUE(WriteFileBytes(
        ourPath, ours.BuildHeaderBlock() + smtp::Base64Encode(ours.body, true)));
    const std::string theirPath = folder.Path() + "/" + c.name + ".python.eml";
    ASSERT_TRUE(test_support::RunCommand({"/usr/bin/python3", "-c", kComposeScript, theirPath,
                                          Utf8(c.sender), Utf8(c.recipient), Utf8(c.subject),
                                          Utf8(c.body)})
                    .has_value());
    // Ours first, then Python's, so for case i, hits[2*i] belongs to our mail and hits[2*i+1] to
    // Python's.
    paths.push_back(ourPath);
    paths.push_back(theirPath);
  }
  const std::vector<std::string> hits = RuleHits(paths, folder.Path());
  // One status line per file; with any other count the pairing below would be off.
  ASSERT_EQ(hits.size(), paths.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto split = [](const std::string& rules) {
      std::vector<std::string> names;
      std::stringstream in(rules);
      // An empty list yields no names, so a mail that hits no rule passes.
      for (std::string name; std::getline(in, name, ',');) names.push_back(name);
      return names;
    };
    const std::vector<std::string> theirs = split(hits[2 * i + 1]);
    // The test fails only on a rule that our mail hits and Python's does not; rules that only
    // Python's mail hits are allowed.
    for (const std::string& rule : split(hits[2 * i])) {
      EXPECT_TRUE(std::find(theirs.begin(), theirs.end(), rule) != theirs.end())
          << "our mail alone hits " << rule;
    }
  }
}

}  // namespace
