#include "header_encoding.h"

#include <algorithm>
#include <vector>

#include "base64.h"
#include "text_rules.h"

namespace smtp {
namespace {

// 4 * ceil(45 / 3) = 60 characters of base64, within the 61 that keep a word
// labelled "gb18030" at 75 characters (RFC 2047, 2); "gb2312" and
// "us-ascii" are shorter labels.
constexpr std::size_t kMaxWordBytes = 45;

// A run of an ASCII text longer than this makes the text go as encoded words:
// with a header name or a folding blank before it and a mailbox's address
// after it (at most 256 octets with its brackets, RFC 5321, 4.5.3.1.3), its
// line stays within kMaxLineLength.
constexpr std::size_t kMaxPlainRun = 700;
static_assert(kMaxPlainRun + sizeof("Reply-To: ") + sizeof(" <>,") + 254 <= kMaxLineLength);

constexpr std::string_view kBlanks = " \t";

// Whether the double-byte character lead, trail is one of GB2312's, as its
// EUC form: rows 1 to 9 (symbols, kana, Greek, Cyrillic, pinyin, box
// drawing) with their gaps, and rows 16 to 87 (the hanzi), whose last row
// ends early.
bool IsGb2312Character(unsigned char lead, unsigned char trail) {
  const auto in = [trail](unsigned first, unsigned last) {
    return trail >= first && trail <= last;
  };
  if (!in(0xA1, 0xFE)) return false;
  switch (lead) {
    case 0xA1: case 0xA3: return true;
    case 0xA2: return in(0xB1, 0xE2) || in(0xE5, 0xEE) || in(0xF1, 0xFC);
    case 0xA4: return in(0xA1, 0xF3);
    case 0xA5: return in(0xA1, 0xF6);
    case 0xA6: return in(0xA1, 0xB8) || in(0xC1, 0xD8);
    case 0xA7: return in(0xA1, 0xC1) || in(0xD1, 0xF1);
    case 0xA8: return in(0xA1, 0xBA) || in(0xC5, 0xE9);
    case 0xA9: return in(0xA4, 0xEF);
    case 0xD7: return in(0xA1, 0xF9);
    default: return lead >= 0xB0 && lead <= 0xF7;
  }
}

// True at every offset where a character begins, and at the end.
std::vector<bool> CharacterStarts(std::string_view text) {
  std::vector<bool> starts(text.size() + 1, false);
  for (std::size_t i = 0; i < text.size(); i += platform::CharacterLength(text, i)) starts[i] = true;
  starts[text.size()] = true;
  return starts;
}

// "=?charset?B?base64?=" (RFC 2047, 2 and 4.1), each word after the first
// on a folded line of its own.
void AppendEncodedWord(std::string_view piece, const char* charset, bool first, TextValue& out) {
  if (!first) out += "\r\n ";
  out += "=?";
  out += charset;
  out += "?B?";
  out += Base64Encode(piece, false);
  out += "?=";
}

// Halves [begin, end) until each part fits one word; a cut inside a character
// moves to its start, so every word holds whole characters (RFC 2047, 5).
void AppendEncodedWords(std::string_view text, const char* charset,
                        const std::vector<bool>& starts, std::size_t begin, std::size_t end,
                        TextValue& out) {
  if (end - begin <= kMaxWordBytes) {
    AppendEncodedWord(text.substr(begin, end - begin), charset, begin == 0, out);
    return;
  }
  std::size_t cut = begin + (end - begin) / 2;
  while (!starts[cut]) --cut;
  AppendEncodedWords(text, charset, starts, begin, cut, out);
  AppendEncodedWords(text, charset, starts, cut, end, out);
}

TextValue EncodedWords(std::string_view text) {
  TextValue out;
  AppendEncodedWords(text, CharsetLabel(text), CharacterStarts(text), 0, text.size(), out);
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

// The column after text is written from column on.
std::size_t ColumnAfter(std::size_t column, std::string_view text) {
  const std::size_t lineFeed = text.rfind('\n');
  return lineFeed == std::string_view::npos ? column + text.size() : text.size() - lineFeed - 1;
}

}  // namespace

bool IsAsciiText(std::string_view text) {
  for (const char c : text) {
    if (!platform::IsAsciiByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

const char* CharsetLabel(std::string_view text) {
  bool ascii = true;
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    length = platform::CharacterLength(text, i);
    if (length == 1 && platform::IsAsciiByte(static_cast<unsigned char>(text[i]))) continue;
    if (length != 2 || !IsGb2312Character(static_cast<unsigned char>(text[i]),
                                          static_cast<unsigned char>(text[i + 1])))
      return "gb18030";
    ascii = false;
  }
  return ascii ? "us-ascii" : "gb2312";
}

TextValue EncodeHeaderText(std::string_view text, std::size_t column) {
  if (!IsAsciiText(text)) return EncodedWords(text);
  const std::vector<std::string_view> runs = FoldableRuns(text);
  for (const std::string_view run : runs) {
    if (run.size() > kMaxPlainRun) return EncodedWords(text);
  }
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

TextValue FormatMailbox(const MailAddress& mailbox, std::size_t column) {
  if (mailbox.displayName.empty()) return mailbox.address;
  TextValue out = EncodeHeaderText(mailbox.displayName, column);
  out += " <";
  out += mailbox.address;
  out += '>';
  return out;
}

TextValue FormatMailboxList(const RecipientList& list, std::size_t column) {
  TextValue out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) {
      out += ',';
      ++column;
    }
    TextValue mailbox = FormatMailbox(list[i], column);
    // Mailboxes may be folded between (RFC 5322, 3.4).
    if (i != 0 && column + std::min(mailbox.find("\r\n"), mailbox.size()) > kFoldLineLength) {
      out += "\r\n ";
      column = 1;
      mailbox = FormatMailbox(list[i], column);
    }
    out += mailbox;
    column = ColumnAfter(column, mailbox);
  }
  return out;
}

}  // namespace smtp
