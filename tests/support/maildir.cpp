/*
 * Collects the messages a mail server delivers into a maildir. It lists new/, orders the files by
 * modification time in nanoseconds, polls every 20 ms until enough files exist or the deadline
 * passes, and then reads each file whole.
 */
#include "maildir.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "file_fixtures.h"

namespace test_support {
namespace {

// Files in new/ by the time they were written (nanoseconds), then by name:
// maildir names order by time only to the second on some servers.
std::vector<std::string> NewFiles(const std::string& maildir) {
  // Each entry pairs the sort key (time, file name) with the full path, so sorting the pairs
  // orders by time first and breaks ties by name.
  std::vector<std::pair<std::pair<long long, std::string>, std::string>> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(maildir + "/new", error)) {
    struct stat info {};
    // A file that vanishes between listing and stat is skipped.
    if (stat(entry.path().c_str(), &info) != 0) continue;
    // For example, 5 s and 7 ns give 5000000007.
    const long long written = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    files.push_back({{written, entry.path().filename().string()}, entry.path().string()});
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (auto& file : files) paths.push_back(std::move(file.second));
  return paths;
}

}  // namespace

std::vector<std::string> WaitForMaildirMessages(const std::string& maildir, std::size_t count,
                                                int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::string> paths = NewFiles(maildir);
  while (paths.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    paths = NewFiles(maildir);
  }
  std::vector<std::string> messages;
  // A file that cannot be read still takes its place, as an empty text.
  for (const std::string& path : paths) messages.push_back(ReadFileBytes(path));
  return messages;
}

}  // namespace test_support
