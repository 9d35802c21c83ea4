/*
 * Reads a settings file whole and replaces it by writing a temporary file beside it, then moving
 * that over the old one. FileHandle closes its handle on destruction. Its Close reports failure,
 * so ReplaceProfileFile can count a failed close as a failed write. ReadProfileFile sets kMissing
 * or kRead only; other failures leave status as ProfileFile sets it.
 */
#include "profile_file.h"

#include <windows.h>

#include "code_pages.h"

// Through the UTF-16 name, so the file is found whatever the ANSI code page.
namespace platform {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The handle becomes invalid after one close, so the destructor's later call does nothing.
  bool Close() {
    const bool closed = valid() && CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // Each write is capped at 1 GiB to fit a DWORD. A zero-byte write fails the loop instead of
    // repeating for ever.
    const DWORD size = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), size, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

ProfileFile ReadProfileFile(const std::string& fileName) {
  ProfileFile file;
  // Others may read, write or rename it meanwhile, as with the profile functions.
  const FileHandle handle(CreateFileW(WideFileName(fileName).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) file.status = ProfileFile::kMissing;
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Only disk files are read; a pipe or device fails here.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info))
    return file;
  file.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    // On a read failure the bytes already appended stay, but status is not kRead.
    if (!ReadFile(handle.get(), chunk, sizeof chunk, &got, nullptr)) return file;
    if (got == 0) break;
    file.bytes.append(chunk, got);
  }
  file.status = ProfileFile::kRead;
  return file;
}

// The new file takes the old one's hidden, system and archive attributes, so
// a hidden settings file stays hidden while it is written.
bool ReplaceProfileFile(const std::string& fileName, std::string_view content) {
  const std::wstring name = WideFileName(fileName);
  const std::size_t separator = name.find_last_of(L"\\/");
  // The temporary file sits in the target's own folder, so the move is a rename there.
  // "C:\cfg\a.ini" gives "C:\cfg\"; a bare name gives ".".
  const std::wstring folder = separator == std::wstring::npos ? L"." : name.substr(0, separator + 1);
  wchar_t tempName[MAX_PATH];
  if (GetTempFileNameW(folder.c_str(), L"ini", 0, tempName) == 0) return false;
  // GetTempFileNameW with 0 has already created the file, hence TRUNCATE_EXISTING.
  FileHandle temp(CreateFileW(tempName, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  bool ok = temp.valid() && WriteAll(temp.get(), content) && FlushFileBuffers(temp.get());
  // Close runs even after a failed write, and before the move.
  ok = temp.Close() && ok;
  const DWORD old = GetFileAttributesW(name.c_str());
  const DWORD kept = old == INVALID_FILE_ATTRIBUTES
                         ? 0
                         : old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  ok = ok && SetFileAttributesW(tempName, kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept);
  ok = ok && MoveFileExW(tempName, name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  // On failure the temporary file is made plain first, so the hidden or system attributes it may
  // carry do not stay on a stray file.
  if (!ok) {
    SetFileAttributesW(tempName, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(tempName);
  }
  return ok;
}

}  // namespace platform
