#pragma once
#include <string>

namespace test_support {

// A new folder under the system's temporary folder, removed with all it holds
// when the object goes. Made with mode 0700 by mkdtemp.
class TempFolder {
 public:
  // prefix: the start of the folder's name, e.g. "postfix".
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when the folder could not be made; Path() is then empty.
  bool Made() const { return !path_.empty(); }
  // The folder, without a trailing "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace test_support
