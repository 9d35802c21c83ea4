#include "text_codec.h"

#include "gb18030_codes.h"
#include "system_gbk.h"
#include "text_rules.h"
#include "utf8_decoder.h"

// The program's texts are GBK with GB18030's codes for the rest of Unicode.
// The system converts GBK; the GB18030 codes it does not know are kept here,
// so that every system gives the same bytes.
namespace platform {
namespace {

constexpr std::string_view kCodePage936Euro = "\x80";

// ASCII is the same in UTF-8 and GBK: a stretch at least this long is copied
// as it is, which costs a call to the system converter for the text before
// it; a shorter one goes along with that text.
constexpr std::size_t kCopiedAsciiRun = 64;

// Appends c's code when it is one of those kept here; false for one the
// system codes.
bool AppendOwnCode(char32_t c, std::string& out) {
  if (c < 0x80) return false;
  if (const std::string_view code = TwoByteCodeBeyondGbk(c); !code.empty()) {
    out += code;
    return true;
  }
  return AppendFourByteForm(c, out);
}

// The character of one character's bytes when it is one of those read here;
// 0 for one the system reads.
char32_t OwnCharacter(std::string_view character) {
  if (character.size() == 4) return DecodeFourByteForm(character);
  if (character.size() == 2) return CharacterOfTwoByteCodeBeyondGbk(character);
  return character == kCodePage936Euro ? 0x20AC : 0;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  std::string utf8;
  utf8.reserve(gbk.size() + gbk.size() / 2);
  // Runs between the characters read here go to the system whole; a long
  // ASCII stretch is copied, a short one passed over with its run.
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < gbk.size();) {
    if (IsAsciiByte(static_cast<unsigned char>(gbk[i]))) {
      const std::size_t ascii = AsciiPrefixLength(gbk.substr(i));
      if (ascii >= kCopiedAsciiRun) {
        AppendSystemGbkAsUtf8(gbk.substr(runStart, i - runStart), utf8);
        utf8 += gbk.substr(i, ascii);
        runStart = i + ascii;
      }
      i += ascii;
      continue;
    }
    const std::size_t length = CharacterLength(gbk, i);
    const char32_t own = OwnCharacter(gbk.substr(i, length));
    if (own != 0) {
      AppendSystemGbkAsUtf8(gbk.substr(runStart, i - runStart), utf8);
      AppendUtf8(own, utf8);
      runStart = i + length;
    }
    i += length;
  }
  AppendSystemGbkAsUtf8(gbk.substr(runStart), utf8);
  return utf8;
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::string gbk;
  gbk.reserve(utf8.size());
  std::u32string run;  // characters for the system, up to one coded here
  std::string own;
  while (!utf8.empty()) {
    if (IsAsciiByte(static_cast<unsigned char>(utf8.front()))) {
      const std::size_t ascii = AsciiPrefixLength(utf8);
      if (ascii >= kCopiedAsciiRun) {
        AppendSystemGbk(run, gbk);
        run.clear();
        gbk += utf8.substr(0, ascii);
      } else {
        run.append(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(ascii));
      }
      utf8.remove_prefix(ascii);
      continue;
    }
    const char32_t c = NextUtf8CodePoint(utf8);
    own.clear();
    if (!AppendOwnCode(c, own)) {
      run += c;
      continue;
    }
    AppendSystemGbk(run, gbk);
    run.clear();
    gbk += own;
  }
  AppendSystemGbk(run, gbk);
  return gbk;
}

}  // namespace platform
