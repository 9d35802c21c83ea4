#include "base64.h"
#include "smtp_session.h"

namespace smtp {
namespace {

constexpr const char* kSendFailed = "发送数据失败!";

// A sender or reply-to mailbox: false when malformed; one without an address
// leaves target empty.
bool ParseOptionalMailbox(std::string_view text, MailAddress& target) {
  MailAddress mailbox;
  if (!ParseMailbox(text, mailbox)) return false;
  if (!mailbox.address.empty()) target = std::move(mailbox);
  return true;
}

// Fills the addresses of mail; the failure text of the first malformed one,
// or nullptr.
const char* ParseAddresses(MailMessage& mail, std::string_view to, std::string_view cc,
                           std::string_view bcc, std::string_view sender,
                           std::string_view replyTo) {
  if (!ParseAddressList(to, mail.to) || !ParseAddressList(cc, mail.cc) ||
      !ParseAddressList(bcc, mail.bcc))
    return "目的邮件地址格式错误!";
  if (!ParseOptionalMailbox(sender, mail.from)) return "发信人邮件地址格式错误!";
  if (!ParseOptionalMailbox(replyTo, mail.replyTo)) return "回复邮件地址格式错误!";
  return nullptr;
}

}  // namespace

TextValue SmtpSession::SendMail(TextValue subject, TextValue body, std::string_view to,
                                std::string_view cc, std::string_view bcc,
                                std::string_view sender,
                                std::optional<std::string_view> replyTo) {
  message.subject = std::move(subject);
  message.body = std::move(body);
  TextValue result;
  if (const char* failure =
          ParseAddresses(message, to, cc, bcc, sender, replyTo.value_or(sender))) {
    result = failure;
  } else if (!RunMailTransaction(message)) {
    result = lastErrorText;
  }
  // Nothing of this message may reach the next one, whatever happened.
  message.Clear();
  return result;
}

bool SmtpSession::RunMailTransaction(const MailMessage& mail) {
  if (!connected && !kept_) {
    lastErrorText = "未连接到SMTP服务器!";
    return false;
  }
  if (mail.to.empty() && mail.cc.empty() && mail.bcc.empty()) {
    lastErrorText = "未指定发送地址!";
    return false;
  }
  if (!StartMail(mail)) return false;

  // From here on a failure leaves a transaction open on the server: RSET ends
  // it, and the connection stays for the next send.
  const auto resetAndFail = [this] {
    ResetTransaction();
    return false;
  };
  for (const RecipientList* list : {&mail.to, &mail.cc, &mail.bcc}) {
    for (const MailAddress& mailbox : *list) {
      if (!SendRecipient(mailbox)) return resetAndFail();
    }
  }
  // DATA, 354, the content and the line of a single "." (RFC 5321, 4.1.1.4).
  if (!SendCommand("DATA\r\n", kSendFailed) || !ReadReply(354)) return resetAndFail();
  // The header is built only now, so its Date is the moment DATA was accepted.
  if (!SendCommand(mail.BuildHeaderBlock(), "发送邮件头失败!") ||
      !SendBody(mail.body) ||
      !SendCommand("\r\n.\r\n", kSendFailed) || !ReadReply(250, ReplyWait::kEndOfData))
    return resetAndFail();
  return true;
}

bool SmtpSession::StartMail(const MailMessage& mail) {
  // An empty sender is the null reverse-path "<>" (RFC 5321, 4.1.1.2).
  const TextValue command = "MAIL FROM:<" + mail.from.address + ">\r\n";
  // A session that failed to open again earlier is opened now, and counts
  // as this send's one new session.
  bool reopened = !connected;
  if (reopened && !Reopen()) return false;
  for (;; reopened = true) {
    if (!ClosedByServer()) {
      if (!channel.SendBytes(command)) {
        if (reopened) {
          lastErrorText = kSendFailed;
          return false;
        }
      } else if (ReadReply(250)) {
        return true;
      } else if (reopened || (lastReplyCode != 421 && !connectionLost_)) {
        ResetTransaction();
        return false;
      }
    }
    // Nothing of this mail has been accepted: sending it on a new session
    // cannot deliver it twice.
    if (reopened || !Reopen()) return false;
  }
}

bool SmtpSession::ClosedByServer() {
  bool waiting = false;
  if (!channel.PollReadable(waiting)) return true;
  if (!waiting) return false;
  ReadReply(0, ReplyWait::kCleanUp);
  return lastReplyCode == 421 || connectionLost_;
}

bool SmtpSession::SendBody(std::string_view body) {
  // No base64 line starts with ".", so nothing is dot-stuffed (RFC 5321, 4.5.2).
  BodyEncoder encoder(body);
  for (std::string_view piece = encoder.Next(); !piece.empty(); piece = encoder.Next()) {
    if (!channel.SendBytes(piece)) {
      lastErrorText = "发送邮件内容失败!";
      return false;
    }
  }
  return true;
}

bool SmtpSession::SendRecipient(const MailAddress& mailbox) {
  // One RCPT TO per recipient, Bcc ones too (RFC 5321, 4.1.1.3).
  return SendCommand("RCPT TO:<" + mailbox.address + ">\r\n", kSendFailed) && ReadReply(250);
}

void SmtpSession::ResetTransaction() {
  const std::int32_t failureCode = lastReplyCode;
  TextValue failureText = std::move(lastErrorText);
  // RSET drops the transaction and keeps the session (RFC 5321, 4.1.1.5).
  if (channel.SendBytes("RSET\r\n")) ReadReply(0, ReplyWait::kCleanUp);
  lastReplyCode = failureCode;
  lastErrorText = std::move(failureText);
}

TextValue SendMail(TextValue subject, TextValue body, std::string_view to,
                   std::string_view sender) {
  return ProcessSession().SendMail(std::move(subject), std::move(body), to, {}, {}, sender,
                                   std::nullopt);
}

TextValue SendMail(TextValue subject, TextValue body, std::string_view to, std::string_view cc,
                   std::string_view bcc, std::string_view sender,
                   std::optional<std::string_view> replyTo) {
  return ProcessSession().SendMail(std::move(subject), std::move(body), to, cc, bcc, sender,
                                   replyTo);
}

}  // namespace smtp
