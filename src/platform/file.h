// The file operations that the document files need, with the operating
// system's own error texts.
//
// Every failure reads "<operation> <path>: <system text>". Callable from any
// thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tarv::platform {

// The path as UTF-8 text, for messages.
std::string PathText(const std::filesystem::path& path);

// The path that the UTF-8 `text` names.
std::filesystem::path PathFromText(std::string_view text);

// Creates `path` and every missing parent with permissions 0755. A folder
// that exists already is success; a file at `path` or on the way is a failure.
Error MakeDirectories(const std::filesystem::path& path);

enum class Flush { kNo, kToStorage };

// Creates the file (permissions 0644) or empties it, writes all of `data`
// and closes it. With Flush::kToStorage the data has reached stable storage
// when this returns successfully.
Error WriteFile(const std::filesystem::path& path, std::string_view data, Flush flush);

// Appends all of `data` at the end of the file, creating it (0644) when it
// is missing, and closes it. Not flushed to stable storage.
Error AppendFile(const std::filesystem::path& path, std::string_view data);

// Moves `from` over `to`, replacing the file at `to` in one step.
Error Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a completed rename inside `folder` durable. Does nothing where the
// system has no such operation.
Error SyncDirectory(const std::filesystem::path& folder);

// Reads the whole file. A file larger than `limit` bytes is a failure, so a
// stray huge file cannot exhaust memory.
Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t limit);

// A new file being written a piece at a time: made only where no file is
// (so two writers never share one), permissions 0644. Closed when
// destroyed; move-only. Failures read "<operation> <path>: <system text>".
class NewFile {
 public:
  NewFile() = default;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile();

  static Result<NewFile> Create(const std::filesystem::path& path);

  // Appends all of `data`.
  Error Write(std::string_view data);
  // Makes what was written reach stable storage.
  Error Flush();
  Error Close();
  // Whether the last failure was a full disk or an exhausted quota.
  bool DiskFull() const { return diskFull_; }

 private:
  Error failed(std::string_view operation, long code);

  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
  bool diskFull_ = false;
};

// Why a file could not be opened.
enum class OpenFailure { kNone, kNotFound, kDenied, kOther };

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the Unix epoch
  // Changes when the file is replaced (its inode or file index) or written
  // again within the same second (the sub-second part of its modification
  // time); 0 where neither is known.
  std::uint64_t version = 0;
  bool directory = false;
  bool regular = false;  // a plain file: not a folder, device, pipe or socket
};

// A file or folder open for reading. Reads at an offset, so one open file
// can be read by one thread after another. Owns its handle; move-only.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ~ReadOnlyFile();

  // Opens `path` without waiting on it (a named pipe with no writer opens
  // too, and is then not `regular`). On failure the file is not open and
  // `failure` says why.
  static ReadOnlyFile Open(const std::filesystem::path& path, OpenFailure& failure);

  bool IsOpen() const;
  Result<FileStatus> Status() const;
  // The descriptor (POSIX) or HANDLE (Windows), still owned by this object.
  std::intptr_t NativeHandle() const { return handle_; }

  // Reads up to `size` bytes from `offset`; fewer only at the end of the file.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* data, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace tarv::platform
