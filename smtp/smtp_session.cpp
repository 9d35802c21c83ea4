#include "smtp_session.h"

#include <initializer_list>

#include "base64.h"
#include "tcp_socket.h"

namespace smtp {
namespace {

// The session of the process: built before main, so its teardown at exit
// still sends QUIT to an open connection.
SmtpSession processSession;

// The failure text with the server name put in as it was typed.
TextValue ServerFailureText(const char* textBeforeName, const TextValue& server) {
  TextValue text = textBeforeName;
  text += server;
  text += "”失败!";
  return text;
}

// The argument of EHLO and HELO.
TextValue HelloHostName() {
  TextValue name = platform::LocalHostName();
  if (name.empty()) name = "localhost";
  return name;
}

// The text of a failed TLS start, or nullptr when it succeeded.
const char* TlsFailureText(platform::TlsResult result) {
  switch (result) {
    case platform::TlsResult::kOk: return nullptr;
    case platform::TlsResult::kCertificateRejected: return "服务器证书验证失败!";
    case platform::TlsResult::kHandshakeFailed: break;
  }
  return "建立TLS加密连接失败!";
}

// One AUTH answer: its base64 text as a line of its own.
TextValue Base64Line(std::string_view bytes) {
  TextValue line = Base64Encode(bytes, false);
  line += "\r\n";
  return line;
}

struct AuthStep {
  TextValue line;
  int expectedCode;  // 0 on the last step, whose outcome is judged below
};

// Runs the steps of one AUTH method until one is answered otherwise than
// expected: 334 asks for the next step, 235 accepts (RFC 4954, 4 and 6).
// False when a line could not be sent; else whether the last reply was 235,
// which also accepts a 235 that comes in place of a challenge.
bool Authenticate(SmtpSession& session, std::initializer_list<AuthStep> steps) {
  for (const AuthStep& step : steps) {
    if (!session.channel.SendBytes(step.line)) return false;
    if (!session.ReadReply(step.expectedCode)) break;
  }
  return session.lastReplyCode == 235;
}

}  // namespace

SmtpSession& ProcessSession() { return processSession; }

ConnectResult ConnectSmtpServer(const TextValue& server, int port, const TextValue& user,
                                const TextValue& password, int timeoutMs, const TrustAgreements& agreed) {
  SmtpSession& session = ProcessSession();
  const bool open = session.Connect(server, port, user, password,
                                    timeoutMs < 1 ? 1u : static_cast<std::uint32_t>(timeoutMs), agreed);
  return {open, session.trustQuestion};
}

SmtpSession::SmtpSession() {
  // A failed start is not reported here: the first OpenSocket then fails and
  // the connect says so.
  platform::StartSocketService();
}

SmtpSession::~SmtpSession() {
  message.Clear();
  Disconnect();
}

bool SmtpSession::Connect(const TextValue& server, int port, const TextValue& user,
                          const TextValue& password, std::uint32_t timeout, const TrustAgreements& agreed) {
  if (connected) Disconnect();
  kept_.reset();
  trustQuestion.reset();
  if (server.empty()) return false;
  timeoutMs = timeout;
  ConnectionValues values{server, port, user, password, agreed};
  if (!OpenSession(values)) return false;
  kept_ = std::move(values);
  return true;
}

bool SmtpSession::OpenSession(const ConnectionValues& values) {
  // A server that refuses STARTTLS or cannot finish the handshake is opened
  // anew without it; the password then goes in clear only where the user
  // agreed to that.
  const Opened opened = Open(values, true);
  if (opened == Opened::kAgainWithoutStartTls) return Open(values, false) == Opened::kOpen;
  return opened == Opened::kOpen;
}

bool SmtpSession::Reopen() {
  if (!kept_) return false;
  // The server has gone: nothing is owed to it, not even QUIT.
  DropConnection();
  if (OpenSession(*kept_)) return true;
  // The server is not what the user agreed to, and the user is not asked
  // in the middle of a send: it fails, and the next one tries again.
  if (trustQuestion && trustQuestion->doubt == TrustDoubt::kCertificate) lastErrorText = "服务器证书已改变!";
  trustQuestion.reset();
  return false;
}

SmtpSession::Opened SmtpSession::Open(const ConnectionValues& values, bool offerStartTls) {
  const auto& [server, port, user, password, agreed] = values;
  pipelining_ = false;
  chunking_ = false;
  unreadReplies_.clear();
  if (!channel.OpenSocket()) {
    lastErrorText = "创建SOCKET网络组件失败!";
    return Opened::kFailed;
  }
  if (!channel.ConnectSocket(server, port)) {
    channel.CloseSocket();
    lastErrorText = ServerFailureText("连接指定SMTP邮件服务器“", server);
    return Opened::kFailed;
  }
  // Port 465 speaks TLS from the first byte, and there the server must prove
  // its name before anything is said (RFC 8314, 3.3 and 5.1).
  const bool implicitTls = (port & 0xFFFF) == implicitTlsPort;
  if (implicitTls) {
    if (const char* failure = TlsFailureText(BeginTls(values))) {
      channel.CloseSocket();
      lastErrorText = failure;
      return Opened::kFailed;
    }
  }
  connected = true;
  // The server's greeting (RFC 5321, 4.3.2).
  if (!ReadReply(220)) {
    CloseFailedSession();
    return Opened::kFailed;
  }
  const TextValue hostName = HelloHostName();
  bool needHelo = true;
  startTls_ = implicitTls ? StartTls::kSkip : offerStartTls ? StartTls::kOffer : StartTls::kFailedBefore;
  if (!Login(hostName, values, needHelo)) {
    if (startTls_ == StartTls::kUnavailable) return Opened::kAgainWithoutStartTls;
    // Those failures have their own words.
    if (startTls_ != StartTls::kInjected && !trustQuestion)
      lastErrorText = ServerFailureText("登录指定SMTP邮件服务器“", server);
    CloseFailedSession();
    return Opened::kFailed;
  }
  if (!needHelo) return Opened::kOpen;
  if (!SendCommand("HELO " + hostName + "\r\n", "发送数据失败!") || !ReadReply(250)) {
    CloseFailedSession();
    return Opened::kFailed;
  }
  return Opened::kOpen;
}

bool SmtpSession::SayEhlo(const TextValue& hostName, bool& accepted) {
  if (!channel.SendBytes("EHLO " + hostName + "\r\n")) return false;
  accepted = ReadReply(250);
  pipelining_ = accepted && FindReplyKeyword("PIPELINING").has_value();
  chunking_ = accepted && FindReplyKeyword("CHUNKING").has_value();
  // No reply in time, or none at all: the server did not refuse EHLO, and
  // a HELO now would only wait as long again.
  return lastReplyCode != -1;
}

platform::TlsResult SmtpSession::BeginTls(const ConnectionValues& values) {
  const auto& [server, port, user, password, agreed] = values;
  platform::CertificateCheck check;
  const platform::TlsResult result = channel.StartTls(agreed.Certificates(server, port), bounds.replyMs, check);
  // Only where a password would go out may the user let it go on; without
  // one the connect fails as it always did.
  if (result == platform::TlsResult::kCertificateRejected && !user.empty() && !password.empty())
    trustQuestion = TrustQuestion{TrustDoubt::kCertificate, server, port, check};
  return result;
}

bool SmtpSession::Login(const TextValue& hostName, const ConnectionValues& values, bool& needHelo) {
  const auto& [server, port, user, password, agreed] = values;
  if (user.empty() || password.empty()) return true;
  bool accepted = false;
  if (!SayEhlo(hostName, accepted)) return false;
  // A server that refuses EHLO is greeted with HELO and used without login
  // (RFC 5321, 3.2).
  if (!accepted) return true;
  if (startTls_ == StartTls::kOffer && FindReplyKeyword("STARTTLS")) {
    startTls_ = UpgradeToTls(values);
    if (startTls_ != StartTls::kDone) return false;
    // What the server said before TLS is forgotten; the AUTH methods come
    // from its answer inside TLS alone (RFC 3207, 4.2).
    if (!SayEhlo(hostName, accepted)) return false;
    if (!accepted) return true;
  }
  needHelo = false;

  // An AUTH line decides alone; AUTH=LOGIN is the older servers' way of
  // offering LOGIN and counts only without one (RFC 4954).
  bool useLogin = false;
  if (const std::optional<TextValue> methods = FindReplyKeyword("AUTH")) {
    useLogin = HasWord(*methods, "LOGIN");
    if (!useLogin && !HasWord(*methods, "PLAIN")) return true;
  } else if (FindReplyKeyword("AUTH=LOGIN")) {
    useLogin = true;
  } else {
    return true;
  }

  // The password goes out in clear only where the user agreed to it, after
  // being told (RFC 8314, 5).
  if (!channel.IsTls() && !agreed.PlainTextAgreed(server, port)) {
    trustQuestion = TrustQuestion{
        startTls_ == StartTls::kFailedBefore ? TrustDoubt::kStartTlsFailed : TrustDoubt::kNoStartTls, server, port, {}};
    lastErrorText = "未能建立加密连接!";
    return false;
  }

  if (useLogin) {
    return Authenticate(*this, {{"AUTH LOGIN\r\n", 334},
                                {Base64Line(user), 334},
                                {Base64Line(password), 0}});
  }
  // RFC 4616: no authorization identity, NUL, user, NUL, password.
  TextValue credentials;
  credentials.reserve(user.size() + password.size() + 2);
  credentials += '\0';
  credentials += user;
  credentials += '\0';
  credentials += password;
  return Authenticate(*this, {{"AUTH PLAIN\r\n", 334}, {Base64Line(credentials), 0}});
}

SmtpSession::StartTls SmtpSession::UpgradeToTls(const ConnectionValues& values) {
  // 220 says the handshake may begin (RFC 3207, 4).
  if (!channel.SendBytes("STARTTLS\r\n")) {
    DropConnection();
    return StartTls::kUnavailable;
  }
  ReadReply(0);
  // Bytes after the 220 were sent in clear by whoever is on the path; read
  // inside TLS they would pass for the server's replies (RFC 3207, 5).
  bool injected = firstReplyCode_ == 220 && bytesAfterReply_ > 0;
  bool polled = true;
  if (firstReplyCode_ == 220 && !injected && firstReplyAwaitsLf_) {
    // The LF that ends the 220's line is owed still: it is no byte after the
    // reply, and the handshake must not take it. A server that ends its
    // lines with CR alone is given the reply's time, then the handshake.
    bool readable = false;
    char byte = '\n';
    polled = channel.WaitReadable(bounds.replyMs, readable) && (!readable || channel.ReceiveBytes(&byte, 1) == 1);
    injected = byte != '\n';
  }
  bool waiting = false;
  polled = polled && channel.PollReadable(waiting);
  if (firstReplyCode_ == 220 && (injected || waiting)) {
    DropConnection();
    lastErrorText = "STARTTLS应答后收到多余数据!";
    return StartTls::kInjected;
  }
  if (lastReplyCode != 220 || !polled) {
    Disconnect();
    return StartTls::kUnavailable;
  }
  // The certificate is checked as on the implicit-TLS port (RFC 8314, 5).
  const platform::TlsResult result = BeginTls(values);
  if (result != platform::TlsResult::kOk) {
    DropConnection();
    if (result != platform::TlsResult::kCertificateRejected) return StartTls::kUnavailable;
    lastErrorText = TlsFailureText(result);
    return StartTls::kRejected;
  }
  return StartTls::kDone;
}

void SmtpSession::DropConnection() {
  channel.CloseSocket();
  connected = false;
}

void SmtpSession::Disconnect() {
  if (connected) {
    channel.SendBytes("QUIT\r\n");  // answered by 221 (RFC 5321, 4.1.1.10)
    ReadReply(221, ReplyWait::kCleanUp);
    connected = false;
  }
  channel.CloseSocket();
}

void SmtpSession::CloseFailedSession() {
  TextValue failure = std::move(lastErrorText);
  Disconnect();
  lastErrorText = std::move(failure);
}

bool SmtpSession::SendCommand(std::string_view line, const char* failureText) {
  if (channel.SendBytes(line)) return true;
  lastErrorText = failureText;
  return false;
}

}  // namespace smtp
