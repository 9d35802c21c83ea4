#include <string>
#include <vector>

#include "base64.h"
#include "clock.h"
#include "message_id.h"
#include "smtp_session.h"

namespace smtp {
namespace {

constexpr const char* kSendFailed = "发送数据失败!";
// The most of the envelope's command bytes written before their replies are
// read: what a TCP window holds at the least (RFC 2920, 3.1).
constexpr std::size_t kPipelineWindowBytes = 4096;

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
  } else {
    // One ID per mail, kept when the session is opened again for it.
    message.messageId = NewMessageId(message.from.address);
    if (!RunMailTransaction(message)) result = lastErrorText;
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
  if (chunking_) return SendContentChunk(mail) || resetAndFail();
  // DATA, 354, the content and the line of a single "." (RFC 5321, 4.1.1.4).
  // Each is judged by its first reply: whatever follows answers no command.
  if (!SendCommand("DATA\r\n", kSendFailed) || !ReadReply(354, ReplyWait::kCommand, ReplyScope::kFirst))
    return resetAndFail();
  if (!RepliesAccountedFor()) return false;
  // The header is built only now, so its Date is the moment DATA was accepted.
  if (!SendCommand(mail.BuildHeaderBlock(), "发送邮件头失败!") ||
      !SendBody(mail.body) ||
      !SendCommand("\r\n.\r\n", kSendFailed) || !ReadReply(250, ReplyWait::kEndOfData, ReplyScope::kFirst))
    return resetAndFail();
  return true;
}

bool SmtpSession::StartMail(const MailMessage& mail) {
  // A session that failed to open again earlier is opened now, and counts
  // as this send's one new session.
  bool reopened = !connected;
  if (reopened && !Reopen()) return false;
  for (;; reopened = true) {
    if (!ClosedByServer()) {
      const Envelope envelope = SendEnvelope(mail, !reopened);
      if (envelope != Envelope::kSessionClosed) return envelope == Envelope::kAccepted;
    }
    // Nothing of this mail has been accepted: sending it on a new session
    // cannot deliver it twice.
    if (reopened || !Reopen()) return false;
  }
}

SmtpSession::Envelope SmtpSession::SendEnvelope(const MailMessage& mail, bool mayReopen) {
  // The command lines one after another, and where each ends.
  std::string lines;
  std::vector<std::size_t> ends;
  const auto add = [&](std::string_view verb, const TextValue& address) {
    lines.append(verb).append("<").append(address).append(">\r\n");
    ends.push_back(lines.size());
  };
  // An empty sender is the null reverse-path "<>" (RFC 5321, 4.1.1.2); one
  // RCPT TO per recipient, Bcc ones too (4.1.1.3).
  add("MAIL FROM:", mail.from.address);
  for (const RecipientList* list : {&mail.to, &mail.cc, &mail.bcc}) {
    for (const MailAddress& mailbox : *list) add("RCPT TO:", mailbox.address);
  }

  // With PIPELINING the commands are written ahead of their replies, but
  // never more than a TCP window's worth of them unanswered: the server's
  // replies to them fit in the buffers, so neither side can stop the other
  // by not reading (RFC 2920, 3.1 and 5). Without it the window holds one
  // command.
  const std::size_t window = pipelining_ ? kPipelineWindowBytes : 0;
  const auto startOf = [&](std::size_t command) { return command == 0 ? 0 : ends[command - 1]; };
  std::size_t sent = 0;
  for (std::size_t answered = 0; answered < ends.size(); ++answered) {
    // Nothing is accepted before the end of the data, so a session closed
    // in the pipelined envelope may take the mail anew; one command at a
    // time, MAIL FROM's exchange alone may.
    const bool closedMayReopen = mayReopen && (pipelining_ || answered == 0);
    std::size_t end = sent;
    while (end < ends.size() && (end == answered || ends[end] - startOf(answered) <= window)) ++end;
    if (end > sent) {
      if (!channel.SendBytes(std::string_view(lines).substr(startOf(sent), startOf(end) - startOf(sent)))) {
        lastErrorText = kSendFailed;
        if (closedMayReopen) return Envelope::kSessionClosed;
        if (sent > 0) ResetTransaction();
        return Envelope::kFailed;
      }
      sent = end;
    }
    // One reply per command, the next ones left for the commands behind.
    const std::size_t owed = sent - answered - 1;
    if (ReadReply(250, ReplyWait::kCommand, ReplyScope::kFirst)) {
      if (owed == 0 && !RepliesAccountedFor()) return Envelope::kFailed;
      continue;
    }
    if (closedMayReopen && (lastReplyCode == 421 || connectionLost_)) return Envelope::kSessionClosed;
    ResetTransaction(owed);
    return Envelope::kFailed;
  }
  return Envelope::kAccepted;
}

bool SmtpSession::ClosedByServer() {
  // No reply is owed between mails: a session that sent one has ended, and
  // a new one takes the mail.
  if (!RepliesAccountedFor()) return true;
  bool waiting = !unreadReplies_.empty();
  if (!waiting && !channel.PollReadable(waiting)) return true;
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

bool SmtpSession::SendContentChunk(const MailMessage& mail) {
  // One chunk holds the whole content: no 354 to wait for, and one reply
  // ends the mail (RFC 3030, 2 and 4.2). The content is what DATA carries
  // before its "." line, the empty line after the body included, so a mail
  // arrives alike either way. Its size is counted, not searched for, so
  // nothing is dot-stuffed; the body's encoded length is known before it is
  // encoded.
  constexpr std::string_view kLastLine = "\r\n";
  const TextValue header = mail.BuildHeaderBlock();
  const std::size_t size =
      header.size() + Base64EncodedLength(mail.body.size(), true) + kLastLine.size();
  return SendCommand("BDAT " + std::to_string(size) + " LAST\r\n", kSendFailed) &&
         SendCommand(header, "发送邮件头失败!") && SendBody(mail.body) &&
         SendCommand(kLastLine, "发送邮件内容失败!") &&
         // The reply comes once the content is through the server's filters,
         // as after the end of data.
         ReadReply(250, ReplyWait::kEndOfData, ReplyScope::kFirst);
}

void SmtpSession::ResetTransaction(std::size_t repliesOwed) {
  const std::int32_t failureCode = lastReplyCode;
  TextValue failureText = std::move(lastErrorText);
  // Every command sent is answered before the next is judged (RFC 2920,
  // 3.1). The replies still owed and RSET's share the clean-up bound,
  // however many are owed, so that a slow server cannot hold up a failure.
  const std::uint32_t start = platform::TickCount();
  const auto readInTime = [&] {
    ReadReplyWithin(0, platform::MillisecondsLeft(start, timeoutMs), ReplyScope::kFirst);
    return lastReplyCode != -1;
  };
  // A reply that did not come in time may come still, where no later one
  // could be told from it.
  bool inStep = failureCode != -1;
  for (; inStep && repliesOwed > 0; --repliesOwed) inStep = readInTime();
  if (inStep && !RepliesAccountedFor()) return;
  // RSET drops the transaction and keeps the session (RFC 5321, 4.1.1.5).
  if (inStep && channel.SendBytes("RSET\r\n")) {
    inStep = readInTime();
    if (inStep && !RepliesAccountedFor()) return;
  }
  // A closed connection is the server's ending, which the next send meets.
  if (!inStep && !connectionLost_) EndSession();
  lastReplyCode = failureCode;
  lastErrorText = std::move(failureText);
}

void SmtpSession::EndSession() {
  // The server may take QUIT for the mail's content or answer it out of
  // turn: no reply to it can be relied on (RFC 5321, 4.1.1.10).
  channel.SendBytes("QUIT\r\n");
  DropConnection();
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
