// ParseMailbox and ParseAddressList against a plain reading of the syntax:
// a list is split at "," and ";", a mailbox is "address" or "name <address>",
// each of these found stepping over double-byte characters, the address at
// most 254 bytes and free of ">" and control bytes. No accepted mailbox holds
// a CR or LF, no appended address is empty, and mailboxes already in the
// target list are never touched.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "address_list.h"
#include "fuzz_check.h"

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool HasLineBreak(const std::string& text) {
  return text.find('\r') != std::string::npos || text.find('\n') != std::string::npos;
}

// The first of chars in text that is no second byte of a character: a byte
// of 0x81 to 0xFE pairs with the byte after it. A four-byte form reads as
// two such pairs, so it needs no rule of its own here.
std::size_t Find(std::string_view text, std::string_view chars) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (chars.find(text[i]) != std::string_view::npos) return i;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x81 && byte <= 0xFE) ++i;
  }
  return std::string_view::npos;
}

std::optional<smtp::MailAddress> ReferenceMailbox(std::string_view text) {
  const std::size_t open = Find(text, "<");
  smtp::MailAddress mailbox;
  if (open == std::string_view::npos) {
    mailbox.address = Trim(text);
  } else {
    const std::size_t close = Find(text, ">");
    if (close == std::string_view::npos || close < open) return std::nullopt;
    mailbox.displayName = Trim(text.substr(0, open));
    mailbox.address = Trim(text.substr(open + 1, close - open - 1));
  }
  if (HasLineBreak(mailbox.displayName)) return std::nullopt;
  for (const char c : mailbox.address) {
    // What would end a path early or has no place in one.
    if (c == '>' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (mailbox.address.size() > 254) return std::nullopt;  // a path of 256 octets at most
  return mailbox;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  smtp::MailAddress mailbox;
  const bool accepted = smtp::ParseMailbox(text, mailbox);
  const std::optional<smtp::MailAddress> expected = ReferenceMailbox(text);
  FUZZ_CHECK(accepted == expected.has_value());
  if (accepted) {
    FUZZ_CHECK(mailbox == *expected);
    FUZZ_CHECK(!HasLineBreak(mailbox.displayName) && !HasLineBreak(mailbox.address));
  }

  const smtp::MailAddress sentinel{"kept", "kept@x"};
  smtp::RecipientList list{sentinel};
  const bool listAccepted = smtp::ParseAddressList(text, list);
  smtp::RecipientList expectedList{sentinel};
  bool expectedAccepted = true;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = Find(rest, ",;");
    const std::optional<smtp::MailAddress> piece = ReferenceMailbox(rest.substr(0, end));
    if (!piece) {
      expectedAccepted = false;
      break;
    }
    if (!piece->address.empty()) expectedList.push_back(*piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  FUZZ_CHECK(listAccepted == expectedAccepted);
  FUZZ_CHECK(list == expectedList);
  FUZZ_CHECK(list.front() == sentinel);
  for (std::size_t i = 1; i < list.size(); ++i) {
    FUZZ_CHECK(!list[i].address.empty());
    FUZZ_CHECK(!HasLineBreak(list[i].address) && !HasLineBreak(list[i].displayName));
  }
  return 0;
}
