#include "profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// A symbolic link at the name is replaced by a regular file holding the
// content read through it; the link's target is never written. Hard links to
// the old file keep the old content.
namespace platform {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// Opening does not block on a FIFO.
ProfileFile ReadProfileFile(const std::string& fileName) {
  ProfileFile file;
  const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) file.status = ProfileFile::kMissing;
    return file;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    file.writable = (info.st_mode & S_IWUSR) != 0;
    file.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == file.bytes.size()) file.bytes.resize(file.bytes.size() * 2);
      const ssize_t got = read(fd, file.bytes.data() + used, file.bytes.size() - used);
      if (got > 0) {
        used += static_cast<std::size_t>(got);
      } else if (got == 0) {
        file.status = ProfileFile::kRead;
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
    file.bytes.resize(used);
  }
  close(fd);
  return file;
}

// The new file is mode 0600 from its creation on.
bool ReplaceProfileFile(const std::string& fileName, std::string_view content) {
  const std::size_t slash = fileName.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  std::string tempName = folder + ".profile-XXXXXX";
  const int fd = mkostemp(tempName.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return false;
  // Whatever the umask, the owner keeps the right to write the next time.
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tempName.c_str(), fileName.c_str()) == 0;
  if (!ok) {
    unlink(tempName.c_str());
    return false;
  }
  // Makes the rename itself durable; the new file is in place either way.
  if (const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace platform
