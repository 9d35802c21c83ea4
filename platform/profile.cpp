#include "profile.h"

#include <cstddef>

#include "profile_file.h"
#include "text_rules.h"

// The file's lines are GBK, the program's code page. Where a byte could be the
// second byte of a double-byte character (0x40 to 0xFE), it is never taken for
// the ASCII character of the same value: "]" does not end a section name in
// its middle and case folding never changes half a character. The same code
// serves every system, so a file reads and writes alike on each; only the
// whole-file reading and replacing are the system's (profile_file.h).
namespace platform {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

// White space inside a line: a line feed is not, as it ends the line.
bool IsBlankInLine(char c) { return c != '\n' && IsCSpace(c); }

std::string_view Trim(std::string_view text) { return TrimBothEnds(text, IsBlankInLine); }

// 2 when text[i] begins a GBK double-byte character, else 1.
std::size_t CharLength(std::string_view text, std::size_t i) {
  const bool pair = IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                    IsGbkTrailByte(static_cast<unsigned char>(text[i + 1]));
  return pair ? 2 : 1;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (CharLength(a, i) == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

std::size_t FindSingleByte(std::string_view text, char c) {
  for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

// One line of the file: offsets into it, and what the line is.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::size_t contentEnd = 0;  // before the CR LF or LF
  std::size_t next = 0;        // the start of the following line
  std::string_view name;       // of the section or key, trimmed
  std::size_t valueBegin = 0;  // just after "=" of a key line
};

Line ParseLine(std::string_view text, std::size_t begin) {
  Line line;
  const std::size_t lf = text.find('\n', begin);
  line.next = lf == std::string_view::npos ? text.size() : lf + 1;
  line.contentEnd = lf == std::string_view::npos ? text.size() : lf;
  if (line.contentEnd > begin && text[line.contentEnd - 1] == '\r') --line.contentEnd;
  const std::string_view content = text.substr(begin, line.contentEnd - begin);
  const std::string_view trimmed = Trim(content);
  if (trimmed.empty() || trimmed.front() == ';') return line;
  if (trimmed.front() == '[') {
    const std::size_t close = FindSingleByte(trimmed, ']');
    if (close != std::string_view::npos) {
      line.kind = Line::kSection;
      line.name = Trim(trimmed.substr(1, close - 1));
    }
    return line;
  }
  const std::size_t equals = content.find('=');
  if (equals != std::string_view::npos) {
    line.kind = Line::kKey;
    line.name = Trim(content.substr(0, equals));
    line.valueBegin = begin + equals + 1;
  }
  return line;
}

// Where key of section is, or where it would go.
struct Location {
  bool sectionFound = false;
  bool keyFound = false;
  std::size_t valueBegin = 0, valueEnd = 0;  // the matched key line's value
  // Just after the last line of the section that is not blank or a comment.
  std::size_t sectionEnd = 0;
  bool sectionEndHasBreak = true;  // false when that line ends the file without one
};

// Only the first section named section counts, and in it the first key.
Location Find(std::string_view text, std::string_view section, std::string_view key) {
  Location where;
  for (std::size_t begin = 0; begin < text.size();) {
    const Line line = ParseLine(text, begin);
    if (line.kind == Line::kSection) {
      if (where.sectionFound) break;
      where.sectionFound = SameName(line.name, section);
    }
    if (where.sectionFound && line.kind != Line::kOther) {
      if (line.kind == Line::kKey && SameName(line.name, key)) {
        where.keyFound = true;
        where.valueBegin = line.valueBegin;
        where.valueEnd = line.contentEnd;
        return where;
      }
      where.sectionEnd = line.next;
      // Only an LF ends a line: a file cut between CR and LF has none.
      where.sectionEndHasBreak = text[line.next - 1] == '\n';
    }
    begin = line.next;
  }
  return where;
}

// True when "]" after name is the first single "]" of the line, as the reader
// finds it: name holds none, and its last byte is no lead byte that would take
// the "]" for the second half of a character.
bool ClosesSectionLine(std::string_view name) {
  return FindSingleByte(std::string(name).append("]"), ']') == name.size();
}

}  // namespace

std::string ReadProfileString(const std::string& fileName, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t capacity) {
  const ProfileFile file = ReadProfileFile(fileName);
  std::string_view value = defaultValue;
  if (file.status == ProfileFile::kRead) {
    const Location where = Find(file.bytes, Trim(section), Trim(key));
    if (where.keyFound) {
      value = Trim(std::string_view(file.bytes).substr(where.valueBegin, where.valueEnd - where.valueBegin));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
    }
  }
  return std::string(value.substr(0, capacity == 0 ? 0 : capacity - 1));
}

bool WriteProfileString(const std::string& fileName, std::string_view section,
                        std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Names and values that one line could not hold so that they read back.
  if (section.empty() || key.empty() || HoldsLineBreak(section) || HoldsLineBreak(key) ||
      HoldsLineBreak(value) || !ClosesSectionLine(section) ||
      key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
    return false;
  }
  const ProfileFile file = ReadProfileFile(fileName);
  if (file.status == ProfileFile::kUnreadable) return false;
  // A read-only file is left alone, as its attribute asks.
  if (file.status == ProfileFile::kRead && !file.writable) return false;

  const std::string_view old = file.bytes;
  const Location where = Find(old, section, key);
  std::string content;
  content.reserve(old.size() + section.size() + key.size() + value.size() + 8);
  const auto keyLine = [&] { content.append(key).append("=").append(value).append(kLineBreak); };
  if (where.keyFound) {
    content.append(old.substr(0, where.valueBegin)).append(value).append(old.substr(where.valueEnd));
  } else if (where.sectionFound) {
    content.append(old.substr(0, where.sectionEnd));
    if (!where.sectionEndHasBreak) content.append(kLineBreak);
    keyLine();
    content.append(old.substr(where.sectionEnd));
  } else {
    content.append(old);
    if (!old.empty() && old.back() != '\n') content.append(kLineBreak);
    content.append("[").append(section).append("]").append(kLineBreak);
    keyLine();
  }
  return ReplaceProfileFile(fileName, content);
}

}  // namespace platform
