#pragma once
#include <string_view>

#include "text_value.h"

namespace smtp {

// A new Message-ID value, "<unique@domain>" (RFC 5322, 3.6.4): the left part
// 128 bits from the system's cryptographic random source, the domain that of
// senderAddress (what follows its last "@") when that is a dot-atom, else
// "localhost", so the ID is well formed whatever the account holds.
TextValue NewMessageId(std::string_view senderAddress);

}  // namespace smtp
