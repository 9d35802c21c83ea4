#include "header_encoding.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base64.h"
#include "text_rules.h"

namespace smtp {
namespace {

// A header line that holds an encoded word is at most this long (RFC 2047,
// 2); so is every encoded word with the blank that folds it.
constexpr std::size_t kEncodedLineLength = 76;

// A run of an ASCII text longer than this makes the text go as encoded words:
// with a header name or a folding blank before it and a mailbox's address
// after it (at most 256 octets with its brackets, RFC 5321, 4.5.3.1.3), its
// line stays within kMaxLineLength.
constexpr std::size_t kMaxPlainRun = 700;
static_assert(kMaxPlainRun + sizeof("Reply-To: ") + sizeof(" <>,") + 254 <= kMaxLineLength);

constexpr std::string_view kBlanks = " \t";

// True at every offset where a character begins, and at the end.
std::vector<bool> CharacterStarts(std::string_view text) {
  std::vector<bool> starts(text.size() + 1, false);
  for (std::size_t i = 0; i < text.size(); i += platform::CharacterLength(text, i)) starts[i] = true;
  starts[text.size()] = true;
  return starts;
}

// "=?", the label, "?B?" (or "?Q?") and "?=" around a word's encoded text.
std::size_t WordFrame(const char* charset) { return std::strlen(charset) + 7; }

// Appends "=?charset?B?base64?=" (RFC 2047, 2 and 4.1).
void AppendBWord(std::string_view piece, const char* charset, TextValue& out) {
  out += "=?";
  out += charset;
  out += "?B?";
  out += Base64Encode(piece, false);
  out += "?=";
}

// Appends "=?charset?Q?...?=" with every byte as "=XX" (RFC 2047, 4.2):
// the form for a piece no B word can end without padding.
void AppendQWord(std::string_view piece, const char* charset, TextValue& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "=?";
  out += charset;
  out += "?Q?";
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    out += '=';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  out += "?=";
}

// text as encoded words, the first written from column on, each after it on
// a folded line of its own, every line within kEncodedLineLength. Each word
// holds whole characters (RFC 2047, 5). Every B word but the last holds a
// multiple of 3 bytes, so its base64 ends without "=" padding: some readers
// drop the rest of a field after a padded word followed by another of the
// same charset. Where no character starts at such a length, the piece goes
// as a Q word, which has no padding.
TextValue EncodedWords(std::string_view text, std::size_t column) {
  const char* charset = CharsetLabel(text);
  const std::vector<bool> starts = CharacterStarts(text);
  const std::size_t room = kEncodedLineLength - WordFrame(charset);
  TextValue out;
  for (std::size_t begin = 0; begin < text.size(); column = 1) {
    if (begin != 0) out += "\r\n ";
    const std::size_t left = room > column ? room - column : 0;
    const std::size_t bytes = left / 4 * 3;
    if (text.size() - begin <= bytes) {
      AppendBWord(text.substr(begin), charset, out);
      break;
    }
    std::size_t cut = begin + bytes;
    while (cut > begin && !starts[cut]) cut -= 3;
    if (cut == begin) {
      // The longest run of whole characters a Q word holds, and at least one.
      cut = begin + platform::CharacterLength(text, begin);
      for (std::size_t end = cut; end <= begin + left / 3 && end <= text.size(); ++end) {
        if (starts[end]) cut = end;
      }
      AppendQWord(text.substr(begin, cut - begin), charset, out);
    } else {
      AppendBWord(text.substr(begin, cut - begin), charset, out);
    }
    begin = cut;
  }
  return out;
}

// The places where an ASCII text may be folded (RFC 5322, 3.2.2): each run
// but the first begins with the blanks before a word; blanks at the end stay
// with the last run, as no line may hold blanks alone.
std::vector<std::string_view> FoldableRuns(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t word = text.find_first_not_of(kBlanks, start);
    const std::size_t wordEnd = text.find_first_of(kBlanks, word);
    const std::size_t next = text.find_first_not_of(kBlanks, wordEnd);
    if (next == std::string_view::npos) break;
    runs.push_back(text.substr(start, wordEnd - start));
    start = wordEnd;
  }
  runs.push_back(text.substr(start));
  return runs;
}

// A byte a header may not carry as it is: a control character other than
// the tab that folding keeps, or DEL.
bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// Whether text must go as encoded words: it holds a byte beyond ASCII or a
// control character, something a reader would take for an encoded word
// (RFC 2047, 5), or a run too long for a line.
bool NeedsEncodedWords(std::string_view text) {
  for (const char c : text) {
    if (!platform::IsAsciiByte(static_cast<unsigned char>(c)) || IsControlByte(c)) return true;
  }
  if (text.find("=?") != std::string_view::npos) return true;
  for (const std::string_view run : FoldableRuns(text)) {
    if (run.size() > kMaxPlainRun) return true;
  }
  return false;
}

// An ASCII text that needs no encoded words, folded at its blanks where its
// line would pass kFoldLineLength.
TextValue FoldedText(std::string_view text, std::size_t column) {
  const std::vector<std::string_view> runs = FoldableRuns(text);
  TextValue out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i != 0 && column + runs[i].size() > kFoldLineLength) {
      out += "\r\n";
      column = 0;
    }
    out += runs[i];
    column += runs[i].size();
  }
  return out;
}

// atext (RFC 5322, 3.2.3).
bool IsAtext(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || platform::IsAsciiDigit(c) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// The end of the quoted string that opens at text[open], just after its
// closing quote; npos when it is not closed. Walked by characters, so that
// no byte inside a double-byte character is read as a quote or backslash.
std::size_t QuotedStringEnd(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); i += platform::CharacterLength(text, i)) {
    if (text[i] == '"') return i + 1;
    if (text[i] == '\\' && ++i == text.size()) break;
  }
  return std::string_view::npos;
}

// Whether an ASCII name is a phrase as typed (RFC 5322, 3.2.5): atoms and
// quoted strings between blanks, with the obsolete "." after the first word.
bool IsPhrase(std::string_view name) {
  bool word = false;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '.') {
      if (!word) return false;
      ++i;
    } else if (c == '"') {
      i = QuotedStringEnd(name, i);
      if (i == std::string_view::npos) return false;
      word = true;
    } else if (IsAtext(c)) {
      while (i < name.size() && IsAtext(name[i])) ++i;
      word = true;
    } else {
      return false;
    }
  }
  return word;
}

// When name is one quoted string as typed, its text: the inside with each
// quoted pair's backslash taken off (RFC 5322, 3.2.4); else name itself.
TextValue NameText(std::string_view name) {
  if (name.empty() || name.front() != '"' || QuotedStringEnd(name, 0) != name.size())
    return TextValue(name);
  TextValue text;
  for (std::size_t i = 1; i + 1 < name.size();) {
    if (name[i] == '\\') ++i;
    const std::size_t length = platform::CharacterLength(name, i);
    text.append(name, i, length);
    i += length;
  }
  return text;
}

// An ASCII text as one quoted string, its quotes and backslashes escaped.
TextValue QuotedString(std::string_view text) {
  TextValue quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// A display name as it stands before "<address>", and whether its last line
// holds an encoded word.
struct DisplayName {
  TextValue text;
  bool encoded;
};

// A phrase goes as typed; another ASCII name as one quoted string; a name
// that needs encoded words goes as such, the quotes of a quoted one being
// syntax, not part of the name.
DisplayName FormatDisplayName(std::string_view name, std::size_t column) {
  const TextValue text = NameText(name);
  if (!NeedsEncodedWords(text)) {
    const TextValue plain = IsPhrase(name) ? TextValue(name) : QuotedString(text);
    if (!NeedsEncodedWords(plain)) return {FoldedText(plain, column), false};
  }
  return {EncodedWords(text, column), true};
}

// The column after text is written from column on.
std::size_t ColumnAfter(std::size_t column, std::string_view text) {
  const std::size_t lineFeed = text.rfind('\n');
  return lineFeed == std::string_view::npos ? column + text.size() : text.size() - lineFeed - 1;
}

// A mailbox written from column on, followed by trailing characters on its
// last line; whether it holds an encoded word.
DisplayName Mailbox(const MailAddress& mailbox, std::size_t column, std::size_t trailing) {
  if (mailbox.displayName.empty()) return {mailbox.address, false};
  DisplayName out = FormatDisplayName(mailbox.displayName, column);
  // The address goes on a folded line of its own where it would take the
  // encoded word's line past its limit.
  const std::size_t end = ColumnAfter(column, out.text) + mailbox.address.size() + 3 + trailing;
  out.text += out.encoded && end > kEncodedLineLength ? "\r\n <" : " <";
  out.text += mailbox.address;
  out.text += '>';
  return out;
}

}  // namespace

TextValue EncodeHeaderText(std::string_view text, std::size_t column) {
  return NeedsEncodedWords(text) ? EncodedWords(text, column) : FoldedText(text, column);
}

TextValue FormatMailbox(const MailAddress& mailbox, std::size_t column) {
  return Mailbox(mailbox, column, 0).text;
}

TextValue FormatMailboxList(const RecipientList& list, std::size_t column) {
  TextValue out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::size_t trailing = i + 1 < list.size() ? 1 : 0;
    DisplayName mailbox = Mailbox(list[i], column + (i == 0 ? 0 : 2), trailing);
    if (i != 0) {
      // Mailboxes are separated by ", " or a fold (RFC 5322, 3.4; RFC 2047,
      // 5). A mailbox with an encoded word stays on the line only whole.
      const std::size_t firstLine = std::min(mailbox.text.find("\r\n"), mailbox.text.size());
      const bool fits =
          mailbox.encoded
              ? firstLine == mailbox.text.size() &&
                    column + 2 + firstLine + trailing <= kEncodedLineLength
              : column + 2 + firstLine <= kFoldLineLength;
      if (fits) {
        out += ", ";
        column += 2;
      } else {
        out += ",\r\n ";
        column = 1;
        mailbox = Mailbox(list[i], column, trailing);
      }
    }
    out += mailbox.text;
    column = ColumnAfter(column, mailbox.text);
  }
  return out;
}

}  // namespace smtp
