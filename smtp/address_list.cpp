#include "address_list.h"

#include <utility>

#include "text_rules.h"

namespace smtp {
namespace {

// The first "<" that is not the second byte of a GBK double-byte character.
std::size_t FindOpeningBracket(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '<') return i;
    if (platform::IsGbkLeadByte(byte)) ++i;
  }
  return std::string_view::npos;
}

}  // namespace

bool ParseMailbox(std::string_view text, MailAddress& mailbox) {
  std::string_view displayName;
  std::string_view address = text;
  const std::size_t open = FindOpeningBracket(text);
  if (open != std::string_view::npos) {
    const std::size_t close = text.find('>');
    if (close == std::string_view::npos || close < open) return false;
    displayName = text.substr(0, open);
    address = text.substr(open + 1, close - open - 1);
  }
  // A full-width space around a mailbox stays part of it.
  displayName = platform::TrimBothEnds(displayName, platform::IsCSpace);
  address = platform::TrimBothEnds(address, platform::IsCSpace);
  // A line break left inside would end the SMTP command or header line the
  // mailbox is written into, and let the text add one of its own.
  if (platform::HoldsLineBreak(displayName) || platform::HoldsLineBreak(address)) return false;
  mailbox.displayName.assign(displayName);
  mailbox.address.assign(address);
  return true;
}

bool ParseAddressList(std::string_view text, RecipientList& target) {
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(",;");
    const std::string_view piece = text.substr(0, end);
    MailAddress mailbox;
    if (!ParseMailbox(piece, mailbox)) return false;
    if (!mailbox.address.empty()) target.push_back(std::move(mailbox));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace smtp
