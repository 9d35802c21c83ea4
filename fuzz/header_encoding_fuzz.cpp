// EncodeHeaderText: an ASCII text comes back folded at its blanks, unless it
// holds a control character, an "=?" or a run too long for a line; then, and
// for any other text, it becomes folded encoded words in the charset
// CharsetLabel names, each at most 75 characters on a line of at most 76,
// each holding whole characters (counted from the start of the text: a lead
// byte pairs with the next, four-byte forms being two such pairs), which
// decode back to the input bytes. Every B word but the last holds a multiple
// of 3 bytes (no padding); a piece that cannot goes as a Q word. CharsetLabel
// gives what the per-character rule gives. And whatever the subject and
// display name hold, the header block keeps its shape: no lone CR or LF, no
// line over 998 characters, every line holding an encoded word within 76,
// and every line break followed by a folding blank or by the next of the
// block's own header names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_list.h"
#include "base64_decode.h"
#include "fuzz_check.h"
#include "header_encoding.h"
#include "mail_message.h"
#include "message_id.h"
#include "text_rules.h"

namespace {

constexpr std::string_view kWordEnd = "?=";
constexpr std::string_view kFold = "\r\n ";

// Offsets that hold the second byte of a double-byte character.
std::vector<bool> TrailBytes(std::string_view text) {
  std::vector<bool> trail(text.size() + 1, false);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) trail[++i] = true;
  }
  return trail;
}

// A four-byte form begins at i: lead, digit, lead, digit.
bool FourByteFormAt(std::string_view text, std::size_t i) {
  const auto lead = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]) >= 0x81 && static_cast<unsigned char>(text[k]) <= 0xFE;
  };
  const auto digit = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '9'; };
  return i + 3 < text.size() && lead(i) && digit(i + 1) && lead(i + 2) && digit(i + 3);
}

// Offsets where no character may be cut: inside a pair, and in the middle of
// a four-byte form.
std::vector<bool> InsideCharacters(std::string_view text) {
  std::vector<bool> inside = TrailBytes(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (inside[i]) continue;
    if (FourByteFormAt(text, i)) inside[i + 2] = true;
  }
  return inside;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The plain form: folds are CR LF before a blank, and no line is blank only.
bool IsFoldedPlainText(std::string_view text, std::string_view encoded) {
  std::string unfolded;
  for (std::size_t at = 0;;) {
    const std::size_t end = encoded.find("\r\n", at);
    const std::string_view line = encoded.substr(at, end - at);
    if (at != 0 && (line.empty() || !IsBlank(line.front()))) return false;
    if (at != 0 && line.find_first_not_of(" \t") == std::string_view::npos) return false;
    unfolded += line;
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return unfolded == text;
}

// The bytes of a Q word's text, where every byte is written "=XX".
std::optional<std::string> DecodeQ(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    if (text[i] != '=' || i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0)
      return std::nullopt;
    bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
  }
  return bytes;
}

bool MustBeEncoded(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return true;
  }
  return text.find("=?") != std::string_view::npos;
}

// The label one character at a time, each read on its own.
std::string LabelByCharacters(std::string_view text) {
  bool ascii = true;
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    length = platform::CharacterLength(text, i);
    const std::string_view label = smtp::CharsetLabel(text.substr(i, length));
    if (label == "gb18030") return "gb18030";
    if (label == "gb2312") ascii = false;
  }
  return ascii ? "us-ascii" : "gb2312";
}

// text holds no CR or LF: the subject's become blanks and a display name
// holds none. It is written after "Subject: ".
void CheckEncodedText(std::string_view text) {
  constexpr std::size_t kColumn = 9;
  const TextValue encoded = smtp::EncodeHeaderText(text, kColumn);
  const std::string label = smtp::CharsetLabel(text);
  FUZZ_CHECK(label == LabelByCharacters(text));
  if (smtp::IsAsciiText(text) && IsFoldedPlainText(text, encoded)) {
    FUZZ_CHECK(!MustBeEncoded(text));
    return;
  }
  const std::string start = "=?" + label + "?";
  const std::vector<bool> inside = InsideCharacters(text);
  std::string decoded;
  std::string_view rest = encoded;
  bool padded = false;
  for (bool first = true;; first = false) {
    if (!first) {
      FUZZ_CHECK(rest.substr(0, kFold.size()) == kFold);
      rest.remove_prefix(kFold.size());
    }
    const std::size_t end = rest.find(kFold);
    const std::string_view word = rest.substr(0, end);
    FUZZ_CHECK(word.size() <= 75);
    FUZZ_CHECK((first ? kColumn : 1) + word.size() <= 76);
    FUZZ_CHECK(word.size() > start.size() + 2 + kWordEnd.size());
    FUZZ_CHECK(word.substr(0, start.size()) == start);
    FUZZ_CHECK(word.substr(word.size() - kWordEnd.size()) == kWordEnd);
    const char encoding = word[start.size()];
    FUZZ_CHECK((encoding == 'B' || encoding == 'Q') && word[start.size() + 1] == '?');
    const std::string_view body =
        word.substr(start.size() + 2, word.size() - start.size() - 2 - kWordEnd.size());
    const auto bytes = encoding == 'B' ? fuzz::DecodeBase64(body) : DecodeQ(body);
    FUZZ_CHECK(bytes.has_value() && !bytes->empty());
    // Only the last word may end in padding: no B word after one that does.
    FUZZ_CHECK(!padded);
    padded = encoding == 'B' && bytes->size() % 3 != 0;
    // The word starts and ends on a character edge.
    FUZZ_CHECK(!inside[decoded.size()]);
    decoded += *bytes;
    FUZZ_CHECK(decoded.size() <= text.size() && !inside[decoded.size()]);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  FUZZ_CHECK(decoded == text);
}

// Whether a header line holds an encoded word outside angle brackets (an
// address in them may hold any text; the caller leaves out the lines of a
// bare address).
bool HoldsEncodedWord(std::string_view line) {
  std::string outside;
  bool inAddress = false;
  for (const char c : line) {
    if (c == '<') inAddress = true;
    if (!inAddress) outside += c;
    if (c == '>') inAddress = false;
  }
  return outside.find("=?") != std::string::npos;
}

class FixedDateMessage : public smtp::MailMessage {
 protected:
  TextValue DateValue() const override { return "Tue, 09 Dec 2025 21:16:00 +0800"; }
};

void CheckHeaderBlock(std::string_view subject, std::string_view mailboxText) {
  FixedDateMessage message;
  message.subject = subject;
  message.body = subject;
  smtp::MailAddress mailbox;
  if (smtp::ParseMailbox(mailboxText, mailbox) && !mailbox.address.empty()) {
    message.from = mailbox;
    message.replyTo = mailbox;
    // Two of each list, so that a comma follows the first.
    message.to = {mailbox, mailbox};
    message.cc = {mailbox, mailbox};
  }
  message.messageId = smtp::NewMessageId(message.from.address);
  const TextValue block = message.BuildHeaderBlock();
  const std::vector<std::string_view> names = {"From: ",     "To: ",          "Cc: ",
                                               "Subject: ",  "Date: ",        "Message-ID: <",
                                               "Reply-To: ",
                                               "MIME-Version: ", "Content-type: ",
                                               "Content-Transfer-Encoding: "};
  std::size_t nextName = 0;
  std::string_view rest = block;
  FUZZ_CHECK(rest.size() >= 4 && rest.substr(rest.size() - 4) == "\r\n\r\n");
  rest.remove_suffix(2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string_view line = rest.substr(0, end);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(line.size() <= smtp::kMaxLineLength);
    if (line.empty() || !IsBlank(line.front())) {
      // A new field: one of the block's own, in the block's order.
      while (nextName < names.size() && line.substr(0, names[nextName].size()) != names[nextName])
        ++nextName;
      FUZZ_CHECK(nextName < names.size());
      ++nextName;
    } else {
      FUZZ_CHECK(nextName != 0);
    }
    // The mailbox lines of a bare address hold nothing but that address.
    const bool bareAddress = mailbox.displayName.empty() && names[nextName - 1] != "Subject: ";
    FUZZ_CHECK(bareAddress || !HoldsEncodedWord(line) || line.size() <= 76);
    rest.remove_prefix(end + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  std::string oneLine(input);
  for (char& c : oneLine) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  CheckEncodedText(oneLine);
  // The first byte chooses where the subject ends and a mailbox text begins.
  const std::size_t split = size == 0 ? 0 : data[0] % size;
  CheckHeaderBlock(input.substr(0, split), input.substr(split));
  return 0;
}
