#include "desktop_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "code_pages.h"

// File names cross the platform interface in UTF-8, as on POSIX, so the
// handlers build the same path everywhere; the folder is asked for in UTF-16,
// so it is found whatever the ANSI code page.
namespace platform {

std::string DesktopFolder() {
  wchar_t folder[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder)))
    return {};
  std::string path = Utf8FileName(folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

}  // namespace platform
