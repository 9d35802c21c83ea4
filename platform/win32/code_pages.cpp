#include "code_pages.h"

#include <algorithm>
#include <climits>

namespace platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The Windows conversions count in int: longer runs go in pieces.
constexpr std::size_t kMaxRun = INT_MAX / 4;

// A strict conversion of one piece; false when a byte sequence is undefined.
bool WidenStrictly(UINT codePage, std::string_view bytes, std::wstring& wide) {
  const int size = static_cast<int>(bytes.size());
  const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (count <= 0) return false;
  const std::size_t start = wide.size();
  wide.resize(start + static_cast<std::size_t>(count));
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data() + start, count);
  return true;
}

}  // namespace

// Only a text that fails the conversion as a whole is walked character by
// character; an undefined pair gives up its lead byte alone, so the byte
// after it is read again.
std::wstring WidenCodePage(UINT codePage, std::string_view bytes) {
  std::wstring wide;
  if (bytes.empty() || (bytes.size() <= kMaxRun && WidenStrictly(codePage, bytes, wide))) return wide;
  wide.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const bool pair = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[i])) && i + 1 < bytes.size();
    if (pair && WidenStrictly(codePage, bytes.substr(i, 2), wide)) {
      i += 2;
    } else {
      if (pair || !WidenStrictly(codePage, bytes.substr(i, 1), wide)) wide += kReplacement;
      i += 1;
    }
  }
  return wide;
}

void AppendNarrowed(std::string& out, UINT codePage, std::wstring_view wide) {
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = codePage == CP_UTF8 ? nullptr : "?";
  while (!wide.empty()) {
    std::size_t run = std::min(wide.size(), kMaxRun);
    if (run < wide.size() && IS_HIGH_SURROGATE(wide[run - 1])) --run;  // keep pairs whole
    const int size = static_cast<int>(run);
    const int count =
        WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, fallback, nullptr);
    if (count > 0) {
      const std::size_t start = out.size();
      out.resize(start + static_cast<std::size_t>(count));
      WideCharToMultiByte(codePage, flags, wide.data(), size, out.data() + start, count, fallback,
                          nullptr);
    }
    wide.remove_prefix(run);
  }
}

std::wstring WideFileName(std::string_view utf8) { return WidenCodePage(CP_UTF8, utf8); }

std::string Utf8FileName(std::wstring_view wide) {
  std::string utf8;
  AppendNarrowed(utf8, CP_UTF8, wide);
  return utf8;
}

}  // namespace platform
