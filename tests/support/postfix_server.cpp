#include "postfix_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "child_process.h"
#include "file_fixtures.h"

namespace test_support {
namespace {

constexpr const char* kPostfix = "/usr/sbin/postfix";
constexpr int kCommandTimeoutMs = 15000;

// The SASL account: "name@realm", or a bare name in the realm the server
// gives such names (smtpd_sasl_local_domain).
constexpr const char* kLocalRealm = "localhost";

// Postfix's daemons, none in a chroot (a private instance has no copy of
// /etc there), the SASL library and the key being read in place.
constexpr const char* kServices = R"(
cleanup   unix  n  -  n  -     0  cleanup
qmgr      unix  n  -  n  300   1  qmgr
tlsmgr    unix  -  -  n  1000? 1  tlsmgr
rewrite   unix  -  -  n  -     -  trivial-rewrite
bounce    unix  -  -  n  -     0  bounce
defer     unix  -  -  n  -     0  bounce
trace     unix  -  -  n  -     0  bounce
verify    unix  -  -  n  -     1  verify
flush     unix  n  -  n  1000? 0  flush
proxymap  unix  -  -  n  -     -  proxymap
showq     unix  n  -  n  -     -  showq
error     unix  -  -  n  -     -  error
retry     unix  -  -  n  -     -  error
discard   unix  -  -  n  -     -  discard
virtual   unix  -  n  n  -     -  virtual
anvil     unix  -  -  n  -     1  anvil
scache    unix  -  -  n  -     1  scache
postlog   unix-dgram n - n -   1  postlogd
)";

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Postfix loads a configuration file only once it is two seconds old (so that
// it never reads one half written), sleeping until then: date it back.
bool WriteConfiguration(const std::string& path, const std::string& text) {
  std::error_code error;
  if (!WriteFileBytes(path, text)) return false;
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1), error);
  return !error;
}

}  // namespace

PostfixServer::PostfixServer(const std::string& user, const std::string& password,
                             const ServerIdentity& identity, int idleTimeoutSeconds,
                             const std::vector<std::string>& excludedMethods,
                             bool offerChunking)
    : PrivateMailServer("postfix"), offerChunking_(offerChunking) {
  Launch([&] { return Configure(user, password, identity, idleTimeoutSeconds, excludedMethods); },
         [this](int startTlsPort, int implicitTlsPort) { return Start(startTlsPort, implicitTlsPort); });
}

PostfixServer::~PostfixServer() { Stop(); }

bool PostfixServer::Configure(const std::string& user, const std::string& password,
                              const ServerIdentity& identity, int idleTimeoutSeconds,
                              const std::vector<std::string>& excludedMethods) {
  const passwd* account = getpwnam("postfix");
  if (account == nullptr) {
    error_ = "no user postfix: is Postfix installed (scripts/install-deps.sh)?";
    return false;
  }
  const std::string folder = folder_.Path();
  const std::string uid = std::to_string(account->pw_uid);
  const std::string gid = std::to_string(account->pw_gid);
  // The daemons run as postfix: they must reach the folder, and own what they
  // write. The configuration stays root's, as Postfix's checks require.
  std::error_code error;
  for (const char* name : {"config/sasl", "queue", "data", "mail"})
    std::filesystem::create_directories(folder + "/" + name, error);
  if (error || chmod(folder.c_str(), 0755) != 0 ||
      chown((folder + "/data").c_str(), account->pw_uid, account->pw_gid) != 0 ||
      chown((folder + "/mail").c_str(), account->pw_uid, account->pw_gid) != 0) {
    error_ = "could not make the folders in " + folder;
    return false;
  }

  const std::size_t at = user.rfind('@');
  const std::string name = at == std::string::npos ? user : user.substr(0, at);
  const std::string realm = at == std::string::npos ? kLocalRealm : user.substr(at + 1);
  const std::string database = folder + "/sasldb2";
  error_ = CommandFailure({"/bin/sh", "-c",
                           "printf %s \"$1\" | /usr/sbin/saslpasswd2 -f \"$2\" -p -c -u \"$3\" \"$4\"",
                           "sh", password, database, realm, name});
  if (!error_.empty()) return false;
  if (chown(database.c_str(), account->pw_uid, account->pw_gid) != 0) {
    error_ = "could not give " + database + " to postfix";
    return false;
  }

  const std::string timeout = std::to_string(idleTimeoutSeconds) + "s";
  const std::string mainCf = Lines({
      "compatibility_level = 3.6",
      "queue_directory = " + folder + "/queue",
      "data_directory = " + folder + "/data",
      "maillog_file = " + folder + "/maillog",
      "maillog_file_prefixes = " + folder,
      "mail_owner = postfix",
      "myhostname = localhost",
      "inet_interfaces = 127.0.0.1",
      "inet_protocols = ipv4",
      "smtpd_peername_lookup = no",
      "mydestination =",
      "alias_maps =",
      "alias_database =",
      "mynetworks = 127.0.0.0/8",
      // Every recipient of every domain goes into the one maildir (a
      // trailing "/" makes it a maildir), and only after a login.
      "virtual_mailbox_domains = static:all",
      "virtual_mailbox_base = " + folder,
      "virtual_mailbox_maps = static:mail/",
      "virtual_uid_maps = static:" + uid,
      "virtual_gid_maps = static:" + gid,
      "smtpd_relay_restrictions = permit_sasl_authenticated, reject",
      "message_size_limit = 0",
      "virtual_mailbox_limit = 0",
      "smtpd_timeout = " + timeout,
      "smtpd_starttls_timeout = " + timeout,
      "smtpd_tls_cert_file = " + identity.certificateFile,
      "smtpd_tls_key_file = " + identity.keyFile,
      "smtpd_tls_security_level = may",
      "smtpd_tls_auth_only = yes",
      "smtpd_sasl_auth_enable = yes",
      "smtpd_sasl_type = cyrus",
      "smtpd_sasl_path = smtpd",
      "smtpd_sasl_local_domain = " + std::string(kLocalRealm),
      // CHUNKING is offered by default (since Postfix 3.4).
      std::string("smtpd_discard_ehlo_keywords =") + (offerChunking_ ? "" : " chunking"),
  });
  std::string methods;
  for (const char* method : {"PLAIN", "LOGIN"}) {
    if (std::find(excludedMethods.begin(), excludedMethods.end(), method) == excludedMethods.end())
      methods += std::string(" ") + method;
  }
  // Debian's Postfix has Cyrus SASL read $config_directory/sasl/smtpd.conf.
  const std::string saslConf = Lines({
      "pwcheck_method: auxprop",
      "auxprop_plugin: sasldb",
      "mech_list:" + methods,
      "sasldb_path: " + database,
  });
  if (!WriteConfiguration(ConfigFolder() + "/main.cf", mainCf) ||
      !WriteFileBytes(ConfigFolder() + "/sasl/smtpd.conf", saslConf)) {
    error_ = "could not write the configuration in " + ConfigFolder();
    return false;
  }
  return true;
}

bool PostfixServer::Start(int startTlsPort, int implicitTlsPort) {
  const std::string masterCf =
      Lines({"127.0.0.1:" + std::to_string(startTlsPort) + " inet n - n - - smtpd",
             "127.0.0.1:" + std::to_string(implicitTlsPort) +
                 " inet n - n - - smtpd -o smtpd_tls_wrappermode=yes"
                 " -o smtpd_tls_security_level=encrypt"}) +
      kServices;
  if (!WriteConfiguration(ConfigFolder() + "/master.cf", masterCf)) {
    error_ = "could not write " + ConfigFolder() + "/master.cf";
    return false;
  }
  // "postfix start" returns once the master listens on every port, or has
  // failed (a port taken meanwhile, say): its reason is then in the log.
  error_ = CommandFailure({kPostfix, "-c", ConfigFolder(), "start"}, {}, kCommandTimeoutMs);
  if (!error_.empty()) {
    error_ += Log();
    Stop();
    return false;
  }
  return true;
}

void PostfixServer::Stop() {
  // "postfix stop" waits for the master to end, and kills its process group
  // after five seconds; it fails harmlessly when nothing runs.
  if (folder_.Made() && std::filesystem::exists(ConfigFolder() + "/master.cf"))
    CommandFailure({kPostfix, "-c", ConfigFolder(), "stop"}, {}, kCommandTimeoutMs);
  Stopped();
}

std::string PostfixServer::Log() const { return ReadFileBytes(folder_.Path() + "/maillog"); }

}  // namespace test_support
