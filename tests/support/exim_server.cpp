/*
 * Runs a private Exim daemon on loopback. Launch is given two steps: Configure checks for Exim and
 * its user, prepares the spool, log and mail folders and copies the certificate and key. It also
 * builds settings_, the whole configuration except its ports. Start prepends the two port lines,
 * writes exim.conf and runs the daemon in the foreground as a child leading its own process group.
 * It then watches the main log until the daemon reports it is listening. The two steps share
 * settings_, folder_ and error_; daemon_ holds the running process.
 */
#include "exim_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "file_fixtures.h"

namespace test_support {
namespace {

// MAILSENDER_EXIM is set by the build to the Exim binary's path.
constexpr const char* kExim = MAILSENDER_EXIM;
constexpr const char* kEximUser = "Debian-exim";  // built into Debian's Exim
constexpr int kStartTimeoutMs = 10000;

// A text as itself inside an Exim string expansion, where \, $, { and } act.
std::string Literal(const std::string& text) {
  // Each of \, $, { and } gets a preceding backslash, so "a$b" becomes "a\$b" and compares as
  // written inside an expansion.
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '$' || c == '{' || c == '}') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

EximServer::EximServer(const std::string& user, const std::string& password,
                       const ServerIdentity& identity, int idleTimeoutSeconds,
                       const std::vector<std::string>& excludedMethods, int smarthostPort,
                       bool offerChunking)
    : PrivateMailServer("exim"), offerChunking_(offerChunking) {
  Launch([&] {
           return Configure(user, password, identity, idleTimeoutSeconds, excludedMethods,
                            smarthostPort);
         },
         [this](int startTlsPort, int implicitTlsPort) { return Start(startTlsPort, implicitTlsPort); });
}

// The daemon's process group goes with daemon_: reception and delivery
// processes included.
EximServer::~EximServer() = default;

bool EximServer::Configure(const std::string& user, const std::string& password,
                           const ServerIdentity& identity, int idleTimeoutSeconds,
                           const std::vector<std::string>& excludedMethods,
                           int smarthostPort) {
  // Exim's user must exist because folders and the key are handed to it below.
  const passwd* account = getpwnam(kEximUser);
  if (account == nullptr || access(kExim, X_OK) != 0) {
    error_ = std::string("no Exim at ") + kExim + " or no user " + kEximUser +
             ": run scripts/fetch-exim.sh (make setup)";
    return false;
  }
  // Exim receives and delivers as its own user, which must reach the folder,
  // own what it writes, and read the key when a client starts TLS.
  const std::string folder = folder_.Path();
  std::error_code error;
  // Each folder is created and then given to Exim's user and group so that reception and delivery
  // can write into it.
  for (const char* name : {"spool", "log", "mail"}) {
    std::filesystem::create_directory(File(name), error);
    if (!error && chown(File(name).c_str(), account->pw_uid, account->pw_gid) != 0) break;
  }
  // The copies are owned by this process; only the key is handed to Exim's user below.
  std::filesystem::copy_file(identity.certificateFile, File("certificate.pem"), error);
  if (!error) std::filesystem::copy_file(identity.keyFile, File("key.pem"), error);
  // 0755 lets Exim's user enter the temporary folder, which would otherwise stay private to its
  // creator.
  if (error || chmod(folder.c_str(), 0755) != 0 ||
      chown(File("key.pem").c_str(), account->pw_uid, account->pw_gid) != 0) {
    error_ = "could not make the folders and files in " + folder;
    return false;
  }

  // Into the maildir, or on to the smarthost, the SMTP transport's line limit
  // (message_linelength_limit, 998) applying.
  const bool relays = smarthostPort != 0;
  const std::string router = relays ? "smarthost:\n"
                                      "  driver = manualroute\n"
                                      "  route_list = * 127.0.0.1\n"
                                      "  self = send\n"
                                      "  transport = to_smarthost\n"
                                    : "everyone:\n"
                                      "  driver = accept\n"
                                      "  transport = into_maildir\n";
  // allow_localhost permits delivery to the loopback address, and hosts_avoid_tls = * keeps the
  // relay connection unencrypted.
  const std::string relay = relays ? "to_smarthost:\n"
                                     "  driver = smtp\n"
                                     "  port = " + std::to_string(smarthostPort) + "\n"
                                     "  allow_localhost\n"
                                     "  hosts_avoid_tls = *\n"
                                   : "";
  const std::string exim = kExim;
  // auth_advertise_hosts expands to empty while $tls_in_cipher is empty, so AUTH is listed only
  // after TLS is running; an empty chunking list turns CHUNKING off.
  settings_ =
      "exim_path = " + exim + "\n"
      "keep_environment =\n"
      "primary_hostname = localhost\n"
      "spool_directory = " + File("spool") + "\n"
      "log_file_path = " + File("log") + "/%slog\n"
      "pid_file_path = " + File("exim.pid") + "\n"
      "local_interfaces = 127.0.0.1\n"
      "disable_ipv6 = true\n"
      "host_lookup =\n"
      "rfc1413_hosts =\n"
      "smtp_receive_timeout = " + std::to_string(idleTimeoutSeconds) + "s\n"
      "message_size_limit = 0\n"
      "tls_advertise_hosts = *\n"
      "tls_certificate = " + File("certificate.pem") + "\n"
      "tls_privatekey = " + File("key.pem") + "\n"
      "auth_advertise_hosts = ${if eq{$tls_in_cipher}{}{}{*}}\n"
      "chunking_advertise_hosts = " + (offerChunking_ ? "*" : "") + "\n"
      "acl_smtp_rcpt = check_recipient\n"
      // A mail whose client pipelined its commands is marked in the log.
      "log_selector = +pipelining\n"
      "\n"
      "begin acl\n"
      "check_recipient:\n"
      "  accept authenticated = *\n"
      "  deny message = Authentication required\n"
      "\n"
      "begin routers\n" + router +
      "\n"
      "begin transports\n" + relay +
      "into_maildir:\n"
      "  driver = appendfile\n"
      "  directory = " + Maildir() + "\n"
      "  maildir_format\n"
      "  create_directory\n"
      "  user = " + kEximUser + "\n"
      "  return_path_add\n"
      "  envelope_to_add\n"
      "\n"
      "begin authenticators\n";
  // Matching is exact and case-sensitive, so only "PLAIN" and "LOGIN" written that way exclude a
  // method.
  const auto offered = [&excludedMethods](const char* method) {
    return std::find(excludedMethods.begin(), excludedMethods.end(), method) ==
           excludedMethods.end();
  };
  // PLAIN's one empty prompt: without it a client that sends no initial
  // response gets 535 at once ("AUTH PLAIN" alone is valid, RFC 4954, 4).
  if (offered("PLAIN")) {
    // With PLAIN, $auth1 to $auth3 hold the three NUL-separated parts (authorization id, user and
    // password), so the user is checked in $auth2 and the password in $auth3.
    settings_ +=
        "plain:\n"
        "  driver = plaintext\n"
        "  public_name = PLAIN\n"
        "  server_prompts = :\n"
        "  server_condition = ${if and{{eq{$auth2}{" + Literal(user) + "}}"
        "{eq{$auth3}{" + Literal(password) + "}}}}\n"
        "  server_set_id = $auth2\n";
  }
  if (offered("LOGIN")) {
    // LOGIN's two prompts put the answers in $auth1 (user) and $auth2 (password).
    settings_ +=
        "login:\n"
        "  driver = plaintext\n"
        "  public_name = LOGIN\n"
        "  server_prompts = Username:: : Password::\n"
        "  server_condition = ${if and{{eq{$auth1}{" + Literal(user) + "}}"
        "{eq{$auth2}{" + Literal(password) + "}}}}\n"
        "  server_set_id = $auth1\n";
  }
  return true;
}

// Both ports listen for SMTP; tls_on_connect_ports makes the second one start TLS as soon as a
// client connects.
bool EximServer::Start(int startTlsPort, int implicitTlsPort) {
  const std::string a = std::to_string(startTlsPort);
  const std::string b = std::to_string(implicitTlsPort);
  const std::string configuration = File("exim.conf");
  if (!WriteFileBytes(configuration,
                      "daemon_smtp_ports = " + a + " : " + b + "\ntls_on_connect_ports = " + b +
                          "\n" + settings_)) {
    error_ = "could not write " + configuration;
    return false;
  }
  // -bdf: the daemon stays in the foreground, a child of this process, and
  // logs this line once it listens on both ports.
  const std::string listening = "listening for SMTP on [127.0.0.1]:" + a;
  std::error_code ignored;
  std::filesystem::remove(File("stderr.log"), ignored);  // so that Error() tells this attempt
  ChildProcess& daemon = daemon_.emplace(
      std::vector<std::string>{kExim, "-C", configuration, "-bdf"}, std::vector<std::string>{},
      ChildOptions{false, File("stderr.log"), false, true});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // The loop ends when the daemon failed to spawn, has exited or has run past the deadline.
  // Otherwise it checks the main log every 10 ms.
  while (daemon.Started() && !daemon.Wait(0) && std::chrono::steady_clock::now() < deadline) {
    if (Log().find(listening) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "Exim did not start: " + ReadFileBytes(File("stderr.log"));
  // Resetting daemon_ stops any daemon still running before failure is reported.
  daemon_.reset();
  return false;
}

// An absent main log reads as whatever ReadFileBytes gives for a missing file, so Start keeps
// polling until the line appears.
std::string EximServer::Log() const { return ReadFileBytes(File("log/mainlog")); }

}  // namespace test_support
