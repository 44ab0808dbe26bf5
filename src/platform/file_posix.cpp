/*
 * Carries out file operations on POSIX descriptors and turns errno into Error texts. The
 * whole-file functions open, transfer and close within one call, holding the descriptor in a
 * Descriptor so that early returns do not leak it. NewFile and ReadOnlyFile instead keep a
 * descriptor between calls, with -1 for none, and pass it on when moved. A durable replacement
 * takes WriteFile with kToStorage, then Rename, then SyncDirectory, in that order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/file.h"

namespace tarv::platform {

namespace {

Error systemError(std::string_view operation, const std::filesystem::path& path, int code) {
  std::string text(operation);
  text += ' ';
  text += PathText(path);
  text += ": ";
  text += std::generic_category().message(code);
  return Error::New(std::move(text));
}

// Closes the descriptor on every path; close errors are reported by callers
// that care through closeChecked.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor closes nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Repeats an open that a signal interrupted. O_CLOEXEC keeps the descriptor from passing to
// programs that this process starts. On failure the result is negative and errno still holds the
// reason.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `data` to `fd`, the open file `path`.
Error writeAll(int fd, const std::filesystem::path& path, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", path, errno);
    // write may take only a part: if 4096 of 10000 bytes go out, the loop goes on with the
    // remaining 5904.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string PathText(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path PathFromText(std::string_view text) { return std::filesystem::path(text); }

Error MakeDirectories(const std::filesystem::path& path) {
  // Every save asks for its folder: the usual answer takes one call.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  std::filesystem::path current;
  // Goes from the first element down: a/b/c is tried as a, a/b and a/b/c, so each parent exists
  // before its child.
  for (const auto& element : path) {
    current /= element;
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    // Saved now because the stat below may overwrite errno.
    const int code = errno;
    struct stat st {};
    if (code == EEXIST && ::stat(current.c_str(), &st) == 0) {
      // stat follows links, so a symbolic link to a folder is accepted, as is a folder that
      // another process made a moment earlier.
      if (S_ISDIR(st.st_mode)) continue;
      return systemError("mkdir", current, ENOTDIR);
    }
    return systemError("mkdir", current, code);
  }
  return {};
}

Error WriteFile(const std::filesystem::path& path, std::string_view data, Flush flush) {
  Descriptor fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (fd.get() < 0) return systemError("open", path, errno);
  if (Error e = writeAll(fd.get(), path, data)) return e;
  if (flush == Flush::kToStorage && ::fsync(fd.get()) != 0) return systemError("sync", path, errno);
  // release comes first so that the destructor cannot close the same number again, which another
  // thread may have been given by then. The result is checked because some file systems report
  // write errors only at the close.
  if (::close(fd.release()) != 0) return systemError("close", path, errno);
  return {};
}

Error AppendFile(const std::filesystem::path& path, std::string_view data) {
  // With O_APPEND each write goes to the end as it is at that moment, even if another process has
  // appended meanwhile.
  Descriptor fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
  if (fd.get() < 0) return systemError("open", path, errno);
  if (Error e = writeAll(fd.get(), path, data)) return e;
  if (::close(fd.release()) != 0) return systemError("close", path, errno);
  return {};
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      diskFull_(other.diskFull_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
    diskFull_ = other.diskFull_;
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

Result<NewFile> NewFile::Create(const std::filesystem::path& path) {
  NewFile file;
  file.path_ = path;
  // O_EXCL makes the check and the creation one step: an existing file gives EEXIST and keeps its
  // content.
  const int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return file.failed("open", errno);
  file.handle_ = fd;
  return file;
}

Error NewFile::failed(std::string_view operation, long code) {
  // Set anew at each failure, so a later error of another kind clears it, while a success leaves
  // it as it was.
  diskFull_ = code == ENOSPC || code == EDQUOT;
  return systemError(operation, path_, static_cast<int>(code));
}

Error NewFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write", errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error NewFile::Flush() {
  if (::fsync(static_cast<int>(handle_)) != 0) return failed("sync", errno);
  return {};
}

Error NewFile::Close() {
  if (handle_ == -1) return {};
  // handle_ becomes -1 before the result is known, so after a failed close neither a second Close
  // nor the destructor tries again.
  if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0) return failed("close", errno);
  return {};
}

Error Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return systemError("rename " + PathText(from), to, errno);
  }
  return {};
}

Error SyncDirectory(const std::filesystem::path& folder) {
  Descriptor fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return systemError("open", folder, errno);
  // Some file systems cannot sync a folder; they keep renames in order anyway.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return systemError("sync", folder, errno);
  }
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t limit) {
  Descriptor fd(openRetrying(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return systemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return systemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return systemError("read", path, EISDIR);
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size) + 1);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("read", path, errno);
    if (n == 0) return content;
    // Checked before the append and against the bytes actually read, so a file that grows
    // meanwhile is stopped too. With a limit of 100, a file of 100 bytes is returned and one of
    // 101 fails.
    if (content.size() + static_cast<size_t>(n) > limit) return systemError("read", path, EFBIG);
    content.append(buffer, static_cast<size_t>(n));
  }
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ReadOnlyFile ReadOnlyFile::Open(const std::filesystem::path& path, OpenFailure& failure) {
  ReadOnlyFile file;
  // O_NONBLOCK: a named pipe would otherwise wait for a writer.
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    // A path that leads through a plain file, an overlong name and a loop of links count as not
    // found, like a missing file.
    failure = code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG || code == ELOOP
                  ? OpenFailure::kNotFound
              : code == EACCES || code == EPERM ? OpenFailure::kDenied
                                                : OpenFailure::kOther;
    return file;
  }
  failure = OpenFailure::kNone;
  file.handle_ = fd;
  return file;
}

bool ReadOnlyFile::IsOpen() const { return handle_ >= 0; }

Result<FileStatus> ReadOnlyFile::Status() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    return Error::New(std::string("stat: ") + std::generic_category().message(errno));
  }
  FileStatus status;
  status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.modified = static_cast<std::int64_t>(st.st_mtime);
  // The nanoseconds stay below the multiplier, so one inode gives a different number for each
  // sub-second time. Inode 5 at 20 ns gives 5000000035 + 20 = 5000000055.
  status.version = static_cast<std::uint64_t>(st.st_ino) * 1'000'000'007u +
                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  status.directory = S_ISDIR(st.st_mode);
  status.regular = S_ISREG(st.st_mode);
  return status;
}

Result<std::size_t> ReadOnlyFile::ReadAt(std::uint64_t offset, char* data, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    // pread takes its offset as an argument and leaves the descriptor's own position alone, so one
    // read does not depend on the read before it.
    const ssize_t n = ::pread(static_cast<int>(handle_), data + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(std::string("read: ") + std::generic_category().message(errno));
    // End of the file: done may be less than size, and is 0 when offset lies at or past the end.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace tarv::platform
