/*
 * Carries out file operations through wide-character Win32 calls and turns GetLastError codes into
 * Error texts, with paths written as UTF-8. The whole-file functions hold their handle in a Handle
 * for one call, while NewFile and ReadOnlyFile store theirs as an integer between calls.
 * INVALID_HANDLE_VALUE converts to -1, so -1 stands for no file in that form. Rename waits for the
 * disk itself, which leaves SyncDirectory nothing to do.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file.h"

namespace tarv::platform {

namespace {

Error systemError(std::string_view operation, const std::filesystem::path& path, DWORD code) {
  std::string text(operation);
  text += ' ';
  text += PathText(path);
  text += ": ";
  text += std::system_category().message(static_cast<int>(code));
  return Error::New(std::move(text));
}

// Owns one handle for the length of a function, so that early returns close it.
// INVALID_HANDLE_VALUE means that there is nothing to close.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Gives up ownership, so that a CloseHandle whose result is checked is not followed by a second
  // one from the destructor.
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// Writes all of `data` to `file`, the open file `path`.
Error writeAll(HANDLE file, const std::filesystem::path& path, std::string_view data) {
  while (!data.empty()) {
    // WriteFile's length is a 32-bit DWORD, so longer data goes out in pieces of at most 1 GiB:
    // 2.5 GiB is asked for as 1, 1 and 0.5.
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) {
      return systemError("write", path, ::GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::string PathText(const std::filesystem::path& path) {
  // u8string gives UTF-8 whatever the system's code page is; string() would convert to that code
  // page, which may lack some characters.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromText(std::string_view text) {
  // The char8_t text tells path that the bytes are UTF-8; plain char text would be read in the
  // system's code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Error MakeDirectories(const std::filesystem::path& path) {
  // Every save asks for its folder: the usual answer takes one call.
  const DWORD existing = ::GetFileAttributesW(path.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) return {};
  std::filesystem::path current;
  for (const auto& element : path) {
    current /= element;
    if (current == current.root_name() || current == current.root_path()) continue;
    if (::CreateDirectoryW(current.c_str(), nullptr)) continue;
    // Read before the attribute call below, which may set an error of its own.
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(current.c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // A file holds the name; this code says so, where ERROR_ALREADY_EXISTS would leave it open
      // what is there.
      return systemError("mkdir", current, ERROR_DIRECTORY);
    }
    return systemError("mkdir", current, code);
  }
  return {};
}

Error WriteFile(const std::filesystem::path& path, std::string_view data, Flush flush) {
  // Share mode 0 keeps others from opening the file for reading or writing until this handle is
  // closed, so no reader follows the writing halfway.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return systemError("open", path, ::GetLastError());
  if (Error e = writeAll(file.get(), path, data)) return e;
  // Has to come after the writes and before the close, since it works on the open handle.
  if (flush == Flush::kToStorage && !::FlushFileBuffers(file.get())) {
    return systemError("sync", path, ::GetLastError());
  }
  if (!::CloseHandle(file.release())) return systemError("close", path, ::GetLastError());
  return {};
}

Error AppendFile(const std::filesystem::path& path, std::string_view data) {
  // FILE_APPEND_DATA alone: every write lands at the end of the file.
  Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return systemError("open", path, ::GetLastError());
  if (Error e = writeAll(file.get(), path, data)) return e;
  if (!::CloseHandle(file.release())) return systemError("close", path, ::GetLastError());
  return {};
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      diskFull_(other.diskFull_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
    diskFull_ = other.diskFull_;
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<NewFile> NewFile::Create(const std::filesystem::path& path) {
  NewFile file;
  file.path_ = path;
  // Readers may open it meanwhile, and it may be renamed while open.
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return file.failed("open", static_cast<long>(::GetLastError()));
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  return file;
}

Error NewFile::failed(std::string_view operation, long code) {
  // Describes the latest failure only: each new one sets it again, and a success leaves it alone.
  diskFull_ = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
  return systemError(operation, path_, static_cast<DWORD>(code));
}

Error NewFile::Write(std::string_view data) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!data.empty()) {
    // The same cap as in writeAll. The loop is separate so that its errors pass through failed,
    // which sets diskFull_.
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return failed("write", static_cast<long>(::GetLastError()));
    }
    data.remove_prefix(written);
  }
  return {};
}

Error NewFile::Flush() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) {
    return failed("sync", static_cast<long>(::GetLastError()));
  }
  return {};
}

Error NewFile::Close() {
  if (handle_ == -1) return {};
  // exchange empties handle_ before the close is attempted, so after a failure the destructor does
  // not try the same handle again.
  if (!::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)))) {
    return failed("close", static_cast<long>(::GetLastError()));
  }
  return {};
}

Error Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  // MOVEFILE_WRITE_THROUGH holds the call until the move is on disk, which SyncDirectory relies
  // on. Copying is not allowed here, so a file cannot be moved to another volume.
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return systemError("rename " + PathText(from), to, ::GetLastError());
  }
  return {};
}

Error SyncDirectory(const std::filesystem::path&) {
  // MOVEFILE_WRITE_THROUGH already made the rename durable.
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t limit) {
  // Others may write to the file meanwhile, so the loop goes by the bytes it receives and asks for
  // no size beforehand.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return systemError("open", path, ::GetLastError());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return systemError("read", path, ::GetLastError());
    }
    if (n == 0) return content;
    // Tested before the append, so content never outgrows limit: with 100000, a first read of
    // 65536 passes and a second of 40000 is refused.
    if (content.size() + n > limit) return systemError("read", path, ERROR_FILE_TOO_LARGE);
    content.append(buffer, n);
  }
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ReadOnlyFile ReadOnlyFile::Open(const std::filesystem::path& path, OpenFailure& failure) {
  ReadOnlyFile file;
  // Backup semantics open folders too; sharing lets the file be replaced
  // while it is being sent.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A file that another program holds without sharing counts as denied, while malformed names
    // and unreachable network paths count as not found.
    failure =
        code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY
            ? OpenFailure::kNotFound
        : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? OpenFailure::kDenied
                                                                         : OpenFailure::kOther;
    return file;
  }
  failure = OpenFailure::kNone;
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  return file;
}

bool ReadOnlyFile::IsOpen() const { return handle_ != -1; }

Result<FileStatus> ReadOnlyFile::Status() const {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Devices (CON, NUL and the like) open too, and have no file information:
  // only disk files and folders are regular or folders.
  if (::GetFileType(h) != FILE_TYPE_DISK) return FileStatus{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    return Error::New("stat: " +
                      std::system_category().message(static_cast<int>(::GetLastError())));
  }
  FileStatus status;
  status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Only disk items get this far, so what is not a folder is taken as a plain file.
  status.regular = !status.directory;
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
  // and low 5 give 4294967301.
  status.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  // FILETIME counts 100 ns steps from 1601-01-01.
  const std::uint64_t ticks = static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime)
                                  << 32 |
                              info.ftLastWriteTime.dwLowDateTime;
  // The subtracted number is the seconds from 1601 to 1970: 116444736015000000 ticks divide to
  // 11644473601, which gives 1.
  status.modified = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
  const std::uint64_t index =
      static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  // The remainder is the part of the second in 100 ns steps, 5000000 for half a second. It stays
  // below the multiplier, so one file index gives a different number for each remainder.
  status.version = index * 1'000'000'007u + ticks % 10'000'000;
  return status;
}

Result<std::size_t> ReadOnlyFile::ReadAt(std::uint64_t offset, char* data, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    // Carries the offset of this read, so the handle's current position does not decide where it
    // starts.
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    // The cast keeps the low 32 bits: position 4294967301 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    // The parentheses keep the min macro of windows.h from expanding. One read asks for at most 1
    // GiB, which fits a DWORD.
    const DWORD want = static_cast<DWORD>((std::min)(size - done, std::size_t{1} << 30));
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data + done, want, &got, &at)) {
      const DWORD code = ::GetLastError();
      // With an offset given, a read at or past the end can report this error instead of a zero
      // count; it is the normal end, and done holds what was read before it.
      if (code == ERROR_HANDLE_EOF) break;
      return Error::New("read: " + std::system_category().message(static_cast<int>(code)));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace tarv::platform
