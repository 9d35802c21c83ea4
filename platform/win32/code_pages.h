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

// File names as the A functions take them, in the system's ANSI code page,
// from and to the UTF-8 in which they cross the platform interface.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace platform
