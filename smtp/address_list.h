#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "text_value.h"

namespace smtp {

struct MailAddress {
  TextValue displayName;
  TextValue address;
  bool operator==(const MailAddress&) const = default;
};

using RecipientList = std::vector<MailAddress>;

// The longest address a mailbox may hold: 256 octets less its angle brackets.
inline constexpr std::size_t kMaxAddressBytes = 254;

// "address" or "display name <address>". False when the angle brackets are
// missing or out of order, when the address or display name holds a CR or
// LF (it would end the command or header line it is put into), when the
// address holds a ">" or another control byte (below 0x20, or DEL), or when
// the address is longer than kMaxAddressBytes.
bool ParseMailbox(std::string_view text, MailAddress& mailbox);

// Appends the mailboxes of a list separated by "," or ";" to target, skipping
// pieces without an address. False at the first malformed piece; what was
// appended before it stays.
bool ParseAddressList(std::string_view text, RecipientList& target);

}  // namespace smtp
