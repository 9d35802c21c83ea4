#include "system_gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {
namespace {

// glibc's GB18030: on GBK's characters it agrees with code page 936, and
// it also knows GBK's user-defined areas, as Windows' code page 936 does.
constexpr const char* kGbkName = "GB18030";

// One conversion descriptor per thread and direction, opened on first use.
// A character that fails, fails in the first step of glibc's converter (GBK
// to its internal form, or that form to GBK), which is cheap: a failure in a
// later step makes glibc convert the text before it again.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Appends input, converted, to out. At every unit that cannot be converted
  // (unitSize bytes, or what is left of a cut-off one) it appends replacement
  // instead. The room out gains is reckoned from the input still left, not
  // from what out already holds: a text converted in many short runs into
  // one long out stays linear (std::string's capacity grows geometrically).
  void Append(std::string_view input, std::size_t unitSize, std::string_view replacement,
              std::string& out) {
    if (!Valid()) return;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::size_t used = out.size();
    out.resize(used + input.size() + kSlack);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
      if (out.size() - used < kSlack) out.resize(used + inLeft + kSlack);
      char* dst = out.data() + used;
      std::size_t dstLeft = out.size() - used;
      const std::size_t rc = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
      used = out.size() - dstLeft;
      if (rc != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() + inLeft + kSlack);
        continue;
      }
      // EILSEQ, or EINVAL for a unit cut off by the end of the input.
      if (out.size() - used < kSlack) out.resize(used + inLeft + kSlack);
      out.replace(used, replacement.size(), replacement);
      used += replacement.size();
      const std::size_t skipped = unitSize < inLeft ? unitSize : inLeft;
      in += skipped;
      inLeft -= skipped;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
  }

 private:
  static constexpr std::size_t kSlack = 16;  // more than any one character's bytes
  iconv_t cd_;
};

}  // namespace

void AppendSystemGbkAsUtf8(std::string_view gbk, std::string& utf8) {
  if (gbk.empty()) return;
  thread_local Converter converter("UTF-8", kGbkName);
  // An undecodable byte is replaced on its own, so a valid character after
  // it (an ASCII byte after a lone lead byte) is kept.
  converter.Append(gbk, 1, "\xEF\xBF\xBD", utf8);
}

void AppendSystemGbk(std::u32string_view codePoints, std::string& gbk) {
  if (codePoints.empty()) return;
  // glibc's WCHAR_T is its own internal UCS-4, one step from GBK.
  thread_local Converter converter(kGbkName, "WCHAR_T");
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  converter.Append(std::string_view(reinterpret_cast<const char*>(codePoints.data()),
                                    codePoints.size() * sizeof(char32_t)),
                   sizeof(char32_t), "?", gbk);
}

}  // namespace platform
