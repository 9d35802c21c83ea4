#include "address_list.h"

#include <algorithm>
#include <utility>

#include "text_rules.h"

namespace smtp {
namespace {

// The first of the ASCII characters chars that stands as a character of its
// own, not as a byte inside a double-byte or four-byte character.
std::size_t FindAsciiCharacter(std::string_view text, std::string_view chars) {
  for (std::size_t i = 0; i < text.size(); i += platform::CharacterLength(text, i)) {
    if (chars.find(text[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// A byte no address may hold: ">", a control character, DEL.
bool IsOutsidePath(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '>' || byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool ParseMailbox(std::string_view text, MailAddress& mailbox) {
  std::string_view displayName;
  std::string_view address = text;
  const std::size_t open = FindAsciiCharacter(text, "<");
  if (open != std::string_view::npos) {
    const std::size_t close = FindAsciiCharacter(text, ">");
    if (close == std::string_view::npos || close < open) return false;
    displayName = text.substr(0, open);
    address = text.substr(open + 1, close - open - 1);
  }
  // A full-width space around a mailbox stays part of it.
  displayName = platform::TrimBothEnds(displayName, platform::IsCSpace);
  address = platform::TrimBothEnds(address, platform::IsCSpace);
  // A line break left inside would end the SMTP command or header line the
  // mailbox is written into, and let the text add one of its own.
  if (platform::HoldsLineBreak(displayName)) return false;
  // In MAIL FROM and RCPT TO a ">" would end the path early and let the
  // rest stand as the command's parameters; a control character, line
  // breaks included, has no place in a path (RFC 5321, 4.1.2). Bytes, not
  // characters, count here: the server reads bytes.
  if (std::any_of(address.begin(), address.end(), IsOutsidePath)) return false;
  // A path holds at most 256 octets with its angle brackets (RFC 5321,
  // 4.5.3.1.3); a longer address could not be sent, nor fit a header line.
  if (address.size() > kMaxAddressBytes) return false;
  mailbox.displayName.assign(displayName);
  mailbox.address.assign(address);
  return true;
}

bool ParseAddressList(std::string_view text, RecipientList& target) {
  while (!text.empty()) {
    const std::size_t end = FindAsciiCharacter(text, ",;");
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
