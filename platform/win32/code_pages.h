#pragma once
#include <windows.h>

#include <string>
#include <string_view>

// Conversions through the Windows code page functions, with UTF-16 between.
namespace platform {

// bytes in codePage as UTF-16, every byte sequence the code page does not
// define becoming U+FFFD.
std::wstring WidenCodePage(UINT codePage, std::string_view bytes);

// Appends wide in codePage; what the code page cannot hold becomes "?" (no
// best-fit look-alikes).
void AppendNarrowed(std::string& out, UINT codePage, std::wstring_view wide);

// File names as the W functions take them, from and to the UTF-8 in which
// they cross the platform interface.
std::wstring WideFileName(std::string_view utf8);
std::string Utf8FileName(std::wstring_view wide);

}  // namespace platform
