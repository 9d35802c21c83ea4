#pragma once
#include <cstddef>
#include <string_view>

#include "address_list.h"
#include "charset_label.h"
#include "text_value.h"

namespace smtp {

// A header line is kept within this many characters where the text allows,
// and never longer than kMaxLineLength (RFC 5322, 2.1.1).
inline constexpr std::size_t kFoldLineLength = 78;
inline constexpr std::size_t kMaxLineLength = 998;

// A subject as it stands in a header line that already holds column
// characters. An ASCII text is written as it is, folded at its blanks where
// its line would pass kFoldLineLength; any other text, and an ASCII one with
// a control character, an "=?" or a run too long for a line, becomes RFC
// 2047 words that never divide a character, each after the first on a folded
// line of its own, every such line within 76 characters.
TextValue EncodeHeaderText(std::string_view text, std::size_t column = 0);

// "address", or the display name, a space (or a fold) and "<address>". A
// name that is a phrase goes as typed, another ASCII name as one quoted
// string; one that needs encoded words goes as such, without the quotes of a
// name typed as one quoted string.
TextValue FormatMailbox(const MailAddress& mailbox, std::size_t column = 0);

// The formatted mailboxes separated by ", ", or by "," and a fold where a
// mailbox would pass its line's limit.
TextValue FormatMailboxList(const RecipientList& list, std::size_t column = 0);

}  // namespace smtp
