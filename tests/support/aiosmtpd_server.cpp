/*
 * Runs a Python SMTP server as a child process inside a new temporary folder and reads back what
 * it leaves there. The constructor makes the folder, starts the script with the account, any
 * excluded AUTH methods and TLS settings, and takes the port from the child's first output line.
 * If that fails, it fills error_ and stops the child. The other methods read the folder: numbered
 * .eml files, auth.txt with one login method per line, and decoded messages from a second script.
 * The destructor stops the child, then removes the folder.
 */
#include "aiosmtpd_server.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

std::string SupportScript(const char* name) {
  // MAILSENDER_TESTS_DIR comes from the build; scripts are looked up in its support subfolder.
  return std::string(MAILSENDER_TESTS_DIR) + "/support/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records "NAME LENGTH\n" + LENGTH bytes + "\n", as decode_mail.py writes them.
std::map<std::string, std::string> ParseRecords(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // The search runs backwards from the line end, so the name itself may contain spaces. For
    // example, "subject 5\nHello\n" gives end 9, space 7 and length 5, which maps "subject" to
    // "Hello", and at becomes 16, the text's size.
    const std::size_t space = text.rfind(' ', end);
    // Any malformed header discards every record parsed so far.
    if (end == std::string::npos || space == std::string::npos || space < at) return {};
    const std::size_t length = std::stoul(text.substr(space + 1, end - space - 1));
    // The value must be followed by its own trailing newline byte; a truncated record empties the
    // result.
    if (end + 1 + length + 1 > text.size()) return {};
    fields[text.substr(at, space - at)] = text.substr(end + 1, length);
    at = end + 1 + length + 1;
  }
  return fields;
}

}  // namespace

AiosmtpdServer::AiosmtpdServer(const std::string& user, const std::string& password,
                               const std::vector<std::string>& excludedMethods,
                               AiosmtpdTls tls, const ServerIdentity& identity) {
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "aiosmtpd-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  folder_ = pattern;

  std::vector<std::string> argv = {kPython, SupportScript("aiosmtpd_server.py"),
                                   "--folder", folder_, "--user", user,
                                   "--password", password};
  for (const std::string& method : excludedMethods) {
    argv.push_back("--exclude");
    argv.push_back(method);
  }
  // The certificate and key are passed only when TLS is used, so the identity may be empty with
  // kNone.
  if (tls != AiosmtpdTls::kNone) {
    argv.insert(argv.end(), {"--tls", tls == AiosmtpdTls::kStartTls ? "starttls" : "implicit",
                             "--certificate", identity.certificateFile, "--key", identity.keyFile});
  }
  const std::string log = folder_ + "/server.log";
  // The server also stops by itself when its input closes, should this
  // process die without stopping it.
  ChildProcess& server = server_.emplace(argv, std::vector<std::string>{},
                                         ChildOptions{true, log});
  // A timeout leaves port_ at 0, and a line that is not a number parses to 0 as well, so both
  // count as not started.
  if (const auto line = server.ReadLine(kStartTimeoutMs)) port_ = std::atoi(line->c_str());
  if (port_ <= 0) {
    error_ = "aiosmtpd did not start: " + ReadFile(log);
    // Stop() also resets port_, so started() stays false after a failed start.
    Stop();
  }
}

AiosmtpdServer::~AiosmtpdServer() {
  Stop();
  // folder_ is empty only when mkdtemp failed, and then there is nothing to remove.
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void AiosmtpdServer::Stop() {
  port_ = 0;
  server_.reset();
}

int AiosmtpdServer::MessageCount() const {
  int count = 0;
  while (std::filesystem::exists(folder_ + "/" + std::to_string(count + 1) + ".eml")) ++count;
  return count;
}

std::vector<std::string> AiosmtpdServer::LoginMethods() const {
  std::vector<std::string> methods;
  // A missing auth.txt reads as empty text, giving no methods.
  std::istringstream lines(ReadFile(folder_ + "/auth.txt"));
  for (std::string line; std::getline(lines, line);) methods.push_back(line);
  return methods;
}

std::map<std::string, std::string> AiosmtpdServer::DecodeMessage(int number) const {
  const auto text = RunCommand({kPython, SupportScript("decode_mail.py"),
                                folder_ + "/" + std::to_string(number)});
  // A failed run or a non-zero exit gives the empty map, as does unparsable output.
  return text ? ParseRecords(*text) : std::map<std::string, std::string>{};
}

}  // namespace test_support
