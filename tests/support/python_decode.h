#pragma once
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text_value.h"

namespace test_support {

// A mail as a standard decoder reads it.
struct DecodedMail {
  // Every header field in order: its name and its value with encoded words
  // decoded and folding undone, written back as GB18030 (GBK's bytes where
  // GBK holds the text).
  std::vector<std::pair<TextValue, TextValue>> headers;
  // The body with its transfer encoding undone, decoded in its charset and
  // written back as GB18030.
  TextValue body;
};

// Parses mail (header block and body) with the email package of
// /usr/bin/python3, through files in a temporary folder of its own. Nullopt
// when Python fails, e.g. when a word or the body does not decode in its
// charset.
std::optional<DecodedMail> DecodeMailWithPython(std::string_view mail);

// The same with GMime 3 through Python's GObject bindings, as the mail
// readers built on it show a mail: headers are Subject and those of From,
// To, Cc and Reply-To present, each mailbox "name <address>" or "address",
// joined by ", ".
std::optional<DecodedMail> DecodeMailWithGMime(std::string_view mail);

}  // namespace test_support
