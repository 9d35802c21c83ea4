// The file fixtures on POSIX. A path is its bytes, as the platform layer
// takes it.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "file_fixtures.h"

// On POSIX a path text is its bytes, used unchanged.
std::filesystem::path FixturePath(const std::string& path) { return path; }

std::string FixtureName(const std::filesystem::path& path) { return path.string(); }

TempHome::SavedVariable TempHome::Save(const char* name) {
  const char* value = getenv(name);
  // The flag keeps an unset variable apart from one set to the empty text, so Restore can unset it
  // again.
  return {name, value != nullptr, value != nullptr ? value : ""};
}

void TempHome::Restore(const SavedVariable& variable) {
  if (variable.wasSet) {
    setenv(variable.name, variable.value.c_str(), 1);
  } else {
    unsetenv(variable.name);
  }
}

TempHome::TempHome() : home_(Save("HOME")), configHome_(Save("XDG_CONFIG_HOME")) {
  const char* tmp = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, and mkdtemp replaces the six X's in place.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/home-XXXXXX";
  // On failure the test is marked failed, but construction goes on with path_ holding the
  // unreplaced pattern.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  path_ = pattern;
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
}

TempHome::~TempHome() {
  Restore(home_);
  Restore(configHome_);
  // A test may have taken rights away; give them back so that all goes.
  namespace fs = std::filesystem;
  std::error_code error;
  // Before the removal, each folder met in the walk gets its owner rights back, because remove_all
  // cannot list or delete inside a folder without them; symlinks are not followed, and the first
  // error ends the walk.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

int FileMode(const std::string& path) {
  struct stat info {};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  // The old limit and SIGXFSZ handler are saved first so that the destructor can put both back;
  // ignoring the signal makes an oversized write fail with EFBIG instead of ending the process.
  getrlimit(RLIMIT_FSIZE, &saved_);
  savedHandler_ = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved_;
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "setrlimit failed";
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  signal(SIGXFSZ, savedHandler_);
}
