#include "header_encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether the double-byte character lead, trail is one of GB2312's, as its
// EUC form: rows 1 to 9 (symbols, kana, Greek, Cyrillic, pinyin, box
// drawing) with their gaps, and rows 16 to 87 (the hanzi), whose last row
// ends early. A1A4 and A1AA are left out: GB2312 decoders read them as
// U+30FB and U+2015, where GBK and GB18030 mean the "·" and "—" typed.
constexpr bool IsGb2312Character(unsigned char lead, unsigned char trail) {
  const auto in = [trail](unsigned first, unsigned last) {
    return trail >= first && trail <= last;
  };
  if (!in(0xA1, 0xFE)) return false;
  switch (lead) {
    case 0xA1: return trail != 0xA4 && trail != 0xAA;
    case 0xA3: return true;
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

// IsGb2312Character as one bit per code of the 94 x 94 grid from A1A1.
constexpr std::size_t kGridSide = 94;
using Gb2312Grid = std::array<std::uint64_t, (kGridSide * kGridSide + 63) / 64>;
constexpr Gb2312Grid MakeGb2312Grid() {
  Gb2312Grid grid{};
  for (std::size_t lead = 0; lead < kGridSide; ++lead) {
    for (std::size_t trail = 0; trail < kGridSide; ++trail) {
      if (!IsGb2312Character(static_cast<unsigned char>(0xA1 + lead),
                             static_cast<unsigned char>(0xA1 + trail)))
        continue;
      const std::size_t bit = lead * kGridSide + trail;
      grid[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  return grid;
}
constexpr Gb2312Grid kGb2312Grid = MakeGb2312Grid();

bool IsGb2312Pair(unsigned char lead, unsigned char trail) {
  const unsigned row = lead - 0xA1u;
  const unsigned column = trail - 0xA1u;  // both wrap to large values below A1
  if (row >= kGridSide || column >= kGridSide) return false;
  const std::size_t bit = row * kGridSide + column;
  return (kGb2312Grid[bit / 64] >> (bit % 64)) & 1;
}

// Sixteen bytes at a time, with the compilers' portable vector types (SSE2
// on x86-64): each lane of a block is one byte, each bit of a lane mask the
// lane of its place.
// Bytes are compared as signed values, as SSE2 compares them: 80–FF are
// -128 to -1.
using ByteLanes = signed char __attribute__((vector_size(16)));
using WordLanes = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t kBlockSize = sizeof(ByteLanes);
constexpr std::uint32_t kEvenLanes = 0x5555;
constexpr std::uint32_t kLastLane = 0x8000;
static_assert(std::endian::native == std::endian::little, "lane k is byte k of each word");

ByteLanes LoadBlock(const char* bytes) {
  ByteLanes block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

// The lanes whose top bit is set (those where a comparison holds, or the
// bytes beyond ASCII), as bits: SSE2's byte mask, or each
// word's top bits gathered into its top byte by one multiplication.
template <typename Comparison>
std::uint32_t LaneMask(Comparison result) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(result)));
#else
  constexpr std::uint64_t kGather = 0x0002040810204081;
  const auto words = reinterpret_cast<WordLanes>(result) & std::uint64_t{0x8080808080808080};
  return static_cast<std::uint32_t>((words[0] * kGather) >> 56 |
                                    ((words[1] * kGather) >> 56) << 8);
#endif
}

// How many bytes from the start of a block, itself at a character's start,
// are ASCII characters and GB2312 characters of the rows that hold most text:
// punctuation (A1, A3) and the hanzi (B0–F7); 0 when the block holds any
// other character. A character that the block's end cuts in two is left to
// the next block.
std::size_t PlainBlockLength(ByteLanes block) {
  const std::uint32_t high = LaneMask(block);
  if (high == 0) return kBlockSize;
  const auto byte = [](unsigned value) { return static_cast<signed char>(value); };
  // Every byte beyond ASCII is A1–FE.
  if (LaneMask((block < byte(0xA1)) | (block == byte(0xFF))) != 0) return 0;
  // In a run of such bytes the first, third, ... begin characters: adding a
  // run's first bit to it clears the run when it starts in an even lane.
  const std::uint32_t evenRuns = high & ~(high + (high & ~(high << 1) & kEvenLanes));
  const std::uint32_t leads = (evenRuns & kEvenLanes) | (high & ~evenRuns & ~kEvenLanes);
  // A lead followed by an ASCII byte begins no GB2312 character.
  if ((leads & ~(high >> 1) & ~kLastLane) != 0) return 0;
  const std::uint32_t rowA1 = leads & LaneMask(block == byte(0xA1));
  const std::uint32_t rowD7 = leads & LaneMask(block == byte(0xD7));
  const std::uint32_t plainRows =
      LaneMask((block == byte(0xA1)) | (block == byte(0xA3)) |
               ((block >= byte(0xB0)) & (block <= byte(0xF7))));
  if ((leads & ~plainRows) != 0) return 0;
  // The row gaps, by the trail after the lead: A1A4 and A1AA, and D7FA–D7FE
  // past the end of the last row (trails are A1–FE by now).
  if ((rowA1 << 1 & LaneMask((block == byte(0xA4)) | (block == byte(0xAA)))) != 0) return 0;
  if ((rowD7 << 1 & LaneMask(block >= byte(0xFA))) != 0) return 0;
  return kBlockSize - ((leads & kLastLane) != 0);
}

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

bool IsAsciiText(std::string_view text) { return platform::AsciiPrefixLength(text) == text.size(); }

// Blocks of plain characters are passed whole; a block that holds another
// is read a character at a time.
const char* CharsetLabel(std::string_view text) {
  bool ascii = true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= kBlockSize) {
      const ByteLanes block = LoadBlock(text.data() + i);
      if (const std::size_t plain = PlainBlockLength(block); plain != 0) {
        ascii = ascii && LaneMask(block) == 0;
        i += plain;
        continue;
      }
    }
    for (const std::size_t blockEnd = i + kBlockSize; i < blockEnd && i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (platform::IsAsciiByte(lead)) {
        ++i;
        continue;
      }
      if (platform::CharacterLength(text, i) != 2 ||
          !IsGb2312Pair(lead, static_cast<unsigned char>(text[i + 1])))
        return "gb18030";
      ascii = false;
      i += 2;
    }
  }
  return ascii ? "us-ascii" : "gb2312";
}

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
