#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_message.h"
#include "server_trust.h"
#include "socket_channel.h"
#include "text_value.h"

namespace smtp {

// A reply longer than this fails the read: a server cannot exhaust memory.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// The port of SMTP over TLS from the first byte (RFC 8314, 3.3).
inline constexpr int kImplicitTlsPort = 465;

// How long the waits of a session may last, each bound the whole of one wait
// (a server that drips bytes cannot stretch it); tests shorten them.
struct WaitBounds {
  // The greeting, each command's reply, a TLS handshake. Servers that greet
  // late (RFC 5321, 4.5.3.2.1 allows five minutes) must not fail the connect.
  std::uint32_t replyMs = 60000;
  // The reply to the end of the data: failing early there reports a mail as
  // lost that may have been delivered (RFC 5321, 4.5.3.2.6).
  std::uint32_t endOfDataMs = 600000;
};

// Which bound a reply read keeps.
enum class ReplyWait {
  kCommand,    // up to WaitBounds::replyMs
  kEndOfData,  // up to WaitBounds::endOfDataMs
  kCleanUp,    // RSET after a failure, QUIT: up to timeoutMs, so that
               // failing and closing are never held up
};

// How much of what has come one reply read takes.
enum class ReplyScope {
  kAll,    // everything received: one command awaits one reply
  kFirst,  // the first complete reply; the bytes after it answer commands
           // pipelined behind (RFC 2920), or none, and begin the next read
};

// The state of one SMTP client: its connection, the words of the last reply
// or local failure, and the one message being sent. Every operation reports
// failure by its result and leaves the reason in lastErrorText.
class SmtpSession {
 public:
  SmtpSession();
  // Empties the message and closes the session, sending QUIT when open.
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  SocketChannel channel;
  bool connected = false;
  std::uint32_t timeoutMs = 2000;
  std::vector<TextValue> replyKeywords;
  std::vector<TextValue> replyParams;
  std::int32_t lastReplyCode = 0;
  TextValue lastErrorText;
  MailMessage message;

  // --- replies (reply_reader.cpp) ---
  // Reads one complete reply; true exactly when its code equals expectedCode
  // (0 reads any reply and leaves the judging to the caller). Always rewrites
  // lastReplyCode, the reply lines and lastErrorText. Bytes that a kFirst
  // read left over are where every read begins.
  bool ReadReply(int expectedCode, ReplyWait wait = ReplyWait::kCommand,
                 ReplyScope scope = ReplyScope::kAll);
  // The parameters of the first reply line whose keyword is keyword (ASCII
  // case ignored); nullopt when none.
  std::optional<TextValue> FindReplyKeyword(std::string_view keyword) const;

  // --- login and logout (smtp_session.cpp) ---
  // Opens the connection, reads the greeting, and says EHLO and logs in when
  // user and password are given, or says HELO. A failure leaves the session
  // closed, after QUIT once the TCP connection was made.
  // TLS, from the first byte or after STARTTLS, must show a certificate that
  // passes its check or that agreed holds for this server. Where the login
  // would give the password to a server not so verified (such a certificate,
  // or no TLS at all), the connect stops before AUTH and leaves the question
  // for the user in trustQuestion; nothing secret has gone out. Agreeing to
  // it and connecting again goes on. The agreements are kept with the other
  // values for opening the session again.
  bool Connect(const TextValue& server, int port, const TextValue& user,
               const TextValue& password, std::uint32_t timeoutMs,
               const TrustAgreements& agreed = TrustAgreements());
  // QUIT when connected, then the socket is closed.
  void Disconnect();
  // Set when the last Connect stopped for the user's answer.
  std::optional<TrustQuestion> trustQuestion;

  WaitBounds bounds;
  // The port that speaks TLS from the first byte; tests use one of their own.
  int implicitTlsPort = kImplicitTlsPort;

  // --- the send transaction (send_transaction.cpp) ---
  // Parses the addresses, runs the transaction and empties the message. The
  // empty text on success, else the reason. replyTo defaults to the sender.
  TextValue SendMail(TextValue subject, TextValue body, std::string_view to,
                     std::string_view cc, std::string_view bcc, std::string_view sender,
                     std::optional<std::string_view> replyTo = std::nullopt);
  bool RunMailTransaction(const MailMessage& mail);
  // RSET after a failure, keeping the failure's code and text; first the
  // replies still owed to commands already sent are read. They and RSET's
  // share one clean-up bound, timeoutMs; when they do not all come in it,
  // or a reply comes that none is owed, the session ends as in
  // RepliesAccountedFor.
  void ResetTransaction(std::size_t repliesOwed = 0);
  // Called once the last reply owed to the commands sent has been read.
  // True when nothing more has come, or what came is the server ending the
  // session (a 421 or a close), left for the next read to report. Anything
  // else answers no command: the dialogue's state is unknown, so the
  // session ends (QUIT, close) and lastErrorText becomes "服务器应答错误!";
  // the next send opens a new session.
  bool RepliesAccountedFor();

 private:
  // What became of STARTTLS on the connection being opened.
  enum class StartTls {
    kOffer,        // to be used when the server offers it
    kSkip,         // TLS from the start
    kFailedBefore, // not on this connection: refused or failed on the one before
    kDone,         // the session runs inside TLS
    kUnavailable,  // refused or failed: the connection is closed, open anew without it
    kInjected,     // bytes came after the server's 220: the connection is closed
    kRejected,     // the certificate failed and is not agreed to: the connection is closed
  };
  enum class Opened { kOpen, kFailed, kAgainWithoutStartTls };
  // What came of MAIL FROM and the RCPT TO lines.
  enum class Envelope {
    kAccepted,
    kFailed,         // reported, and reset where a transaction was begun
    kSessionClosed,  // the server closed the session before accepting any
                     // of it: the mail may go out on a new session
  };

  // What a successful Connect was given, kept in memory (never written
  // anywhere) to open the session again when the server has closed it.
  struct ConnectionValues {
    TextValue server;
    int port = 0;
    TextValue user;
    TextValue password;
    TrustAgreements agreed;
  };

  // Connect without touching the values kept.
  bool OpenSession(const ConnectionValues& values);
  // A new session with the values kept, when the server has closed the old.
  bool Reopen();
  // Whether the server has closed an idle session: it said 421 (RFC 5321,
  // 3.8) or closed the connection before this client said anything.
  bool ClosedByServer();
  // MAIL FROM and the RCPT TO lines with their replies; a session the server
  // closed meanwhile is opened anew once, before any part of the mail was
  // accepted.
  bool StartMail(const MailMessage& mail);
  // One try of the envelope's commands; mayReopen: this send has not opened
  // a session anew yet.
  Envelope SendEnvelope(const MailMessage& mail, bool mayReopen);

  // One attempt of Connect on a new connection.
  Opened Open(const ConnectionValues& values, bool offerStartTls);
  // EHLO and authentication; needHelo stays true when the caller must say HELO.
  bool Login(const TextValue& hostName, const ConnectionValues& values, bool& needHelo);
  // The TLS handshake on the connection, the certificate judged as Connect
  // says; a rejected one leaves the question where a password would follow.
  platform::TlsResult BeginTls(const ConnectionValues& values);
  // EHLO with hostName; false when it cannot be sent or is not answered,
  // else accepted says whether the server answered 250.
  bool SayEhlo(const TextValue& hostName, bool& accepted);
  // STARTTLS and the handshake (RFC 3207); anything but kDone has closed
  // the connection.
  StartTls UpgradeToTls(const ConnectionValues& values);
  // Closes the connection without QUIT.
  void DropConnection();
  // Ends a session whose state is unknown: QUIT, and the connection closed
  // without awaiting a reply that nothing could be matched with.
  void EndSession();
  // ReadReply within totalMs, whatever the wait.
  bool ReadReplyWithin(int expectedCode, std::uint32_t totalMs, ReplyScope scope);
  // Disconnect, keeping the failure's lastErrorText.
  void CloseFailedSession();
  // One command line; on failure lastErrorText becomes failureText.
  bool SendCommand(std::string_view line, const char* failureText);
  // The body's base64 lines, each piece sent as soon as it is encoded.
  bool SendBody(std::string_view body);
  // The content as one BDAT LAST chunk, after the envelope was accepted, and
  // its reply; false leaves the transaction to be reset.
  bool SendContentChunk(const MailMessage& mail);

  std::optional<ConnectionValues> kept_;
  StartTls startTls_ = StartTls::kSkip;
  // The code of the first reply that the last ReadReply saw end, the bytes
  // it received after that end, and whether the LF of the reply's last line
  // had yet to come (the reply ends at the CR).
  std::int32_t firstReplyCode_ = 0;
  std::size_t bytesAfterReply_ = 0;
  bool firstReplyAwaitsLf_ = false;
  // The last ReadReply ended because the connection closed or broke.
  bool connectionLost_ = false;
  // The last EHLO reply of this connection offers PIPELINING (RFC 2920).
  bool pipelining_ = false;
  // The last EHLO reply of this connection offers CHUNKING (RFC 3030).
  bool chunking_ = false;
  // Bytes received after the reply that a kFirst read took.
  std::string unreadReplies_;
};

// True when one of the words of list (split at bytes of 32 and below) equals
// word, ASCII case ignored.
bool HasWord(std::string_view list, std::string_view word);

// The words of a reply as the program's text: UTF-8 converted when they
// are well-formed UTF-8 beyond ASCII, any other bytes as they came; then
// made plain and short (PlainShortText).
TextValue ReplyWordsAsText(std::string_view words);

// The SmtpSession of the process, constructed before main.
SmtpSession& ProcessSession();

inline constexpr int kDefaultTimeoutMs = 2000;

// What came of ConnectSmtpServer: the session is open, or it is not, and
// then perhaps because the user is to be asked (SmtpSession::Connect).
struct ConnectResult {
  bool open = false;
  std::optional<TrustQuestion> question;
};

// The two commands the application uses, on the process's session.
ConnectResult ConnectSmtpServer(const TextValue& server, int port = 25, const TextValue& user = {},
                                const TextValue& password = {}, int timeoutMs = kDefaultTimeoutMs,
                                const TrustAgreements& agreed = TrustAgreements());

// Subject, body, recipients and sender; no copies, reply-to the sender.
TextValue SendMail(TextValue subject, TextValue body, std::string_view to,
                   std::string_view sender);
// All seven; replyTo nullopt means the sender.
TextValue SendMail(TextValue subject, TextValue body, std::string_view to, std::string_view cc,
                   std::string_view bcc, std::string_view sender,
                   std::optional<std::string_view> replyTo);

}  // namespace smtp
