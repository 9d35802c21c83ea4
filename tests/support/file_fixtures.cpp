// The file fixtures that do not depend on the system; each system names a
// path in its own way (posix/ and win32/file_fixtures.cpp).
#include "file_fixtures.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

std::string ReadFileBytes(const std::string& path) {
  // Opening at the end (std::ios::ate) makes tellg the file's size, so the buffer is sized in one
  // step before seeking back to the start.
  std::ifstream file(FixturePath(path), std::ios::binary | std::ios::ate);
  // A file that cannot be opened gives the empty text, the same as an empty file.
  if (!file) return {};
  std::string bytes(static_cast<std::size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(FixturePath(path), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes the bytes out now, so a failed write shows in the returned value rather than
  // being lost when the stream closes.
  return static_cast<bool>(file.flush());
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // When the folder cannot be opened, error is set, the loop does not run and the result is empty.
  for (const auto& entry : fs::directory_iterator(FixturePath(folder), error)) {
    names.push_back(FixtureName(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Utf8(std::u8string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}
