#include "system_gbk.h"

#include "code_pages.h"

// GBK is code page 936, named here whatever the system's ANSI code page is.
namespace platform {
namespace {

constexpr UINT kGbkCodePage = 936;

}  // namespace

void AppendSystemGbk(std::u32string_view codePoints, std::string& gbk) {
  if (codePoints.empty()) return;
  // Below U+10000 a code point is one UTF-16 unit.
  const std::wstring wide(codePoints.begin(), codePoints.end());
  AppendNarrowed(gbk, kGbkCodePage, wide);
}

void AppendSystemGbkAsUtf8(std::string_view gbk, std::string& utf8) {
  if (gbk.empty()) return;
  AppendNarrowed(utf8, CP_UTF8, WidenCodePage(kGbkCodePage, gbk));
}

}  // namespace platform
