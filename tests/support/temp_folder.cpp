/*
 * Creates a uniquely named temporary folder and deletes it, with everything inside, when the
 * object is destroyed.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace test_support {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
