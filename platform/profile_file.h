#pragma once
#include <string>
#include <string_view>

// The whole-file reading and replacing beneath the INI code of profile.cpp,
// which is the same on every system. File names are UTF-8 on Windows, as at
// every platform interface, and bytes of the file system on POSIX.
namespace platform {

struct ProfileFile {
  enum Status { kRead, kMissing, kUnreadable } status = kUnreadable;
  std::string bytes;
  bool writable = false;  // false for a read-only file, which is left alone
};

// The whole of the regular file at fileName; anything else at the name
// counts as unreadable.
ProfileFile ReadProfileFile(const std::string& fileName);

// Replaces the file by one holding content, as a whole or not at all: the
// content goes to a fresh file in the same folder, which is renamed over the
// name. False when the file was left as it was.
bool ReplaceProfileFile(const std::string& fileName, std::string_view content);

}  // namespace platform
