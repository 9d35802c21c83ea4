#include "mail_message.h"

#include <algorithm>

#include "date_value.h"
#include "header_encoding.h"

namespace smtp {
namespace {

constexpr std::string_view kFrom = "From: ";
constexpr std::string_view kTo = "To: ";
constexpr std::string_view kCc = "Cc: ";
constexpr std::string_view kSubject = "Subject: ";
constexpr std::string_view kReplyTo = "Reply-To: ";

void AppendLine(TextValue& block, std::string_view name, std::string_view value) {
  block += name;
  block += value;
  block += "\r\n";
}

}  // namespace

// Built by appending: values go in unchanged, a "%" in them means nothing.
TextValue MailMessage::BuildHeaderBlock() const {
  TextValue block;
  // Each value is folded knowing the column its header name leaves it at.
  AppendLine(block, kFrom, FormatMailbox(from, kFrom.size()));
  AppendLine(block, kTo, FormatMailboxList(to, kTo.size()));
  const TextValue copies = FormatMailboxList(cc, kCc.size());
  if (!copies.empty()) AppendLine(block, kCc, copies);
  // A line break typed into the subject must not start a header line or an
  // SMTP command of its own.
  TextValue oneLineSubject = subject;
  std::replace_if(
      oneLineSubject.begin(), oneLineSubject.end(), [](char c) { return c == '\r' || c == '\n'; },
      ' ');
  AppendLine(block, kSubject, EncodeHeaderText(oneLineSubject, kSubject.size()));
  AppendLine(block, "Date: ", DateValue());
  if (!messageId.empty()) AppendLine(block, "Message-ID: ", messageId);
  if (!replyTo.address.empty())
    AppendLine(block, kReplyTo, FormatMailbox(replyTo, kReplyTo.size()));
  block += "MIME-Version: 1.0\r\nContent-type: text/plain; charset=\"";
  block += CharsetLabel(body);
  block += "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  return block;
}

TextValue MailMessage::DateValue() const { return FormatDateValue(); }

void MailMessage::Clear() {
  from = {};
  replyTo = {};
  subject.clear();
  body.clear();
  to.clear();
  cc.clear();
  bcc.clear();
  messageId.clear();
}

}  // namespace smtp
