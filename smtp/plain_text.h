#pragma once
#include <cstddef>
#include <string_view>

#include "text_value.h"

namespace smtp {

// The most characters of a server's words that are shown.
inline constexpr std::size_t kMaxShownCharacters = 512;

// text, one of the program's texts (GB18030, held as GBK where it can be),
// as one short line of plain text that cannot change how the text around it
// looks: each run of blanks, control characters (C0, DEL, C1), line and
// paragraph separators and bidirectional controls becomes one space, none
// at either end; bytes that begin no character are dropped; a text of more
// than kMaxShownCharacters characters keeps that many and ends in "…". It
// is walked by characters, so none is ever cut.
TextValue PlainShortText(std::string_view text);

}  // namespace smtp
