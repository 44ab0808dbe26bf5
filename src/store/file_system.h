// The file-system seam of the document store: the four operations that a
// save is made of, so that a test can make any one of them fail.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace tarv::store {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the folder and its missing parents, permissions 0755.
  virtual Error MakeDirectories(const std::filesystem::path& path) = 0;
  // Creates (0644) or empties the file and writes `data` to it whole.
  virtual Error WriteFile(const std::filesystem::path& path, std::string_view data) = 0;
  // Moves `from` over `to` in one step.
  virtual Error Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Makes the renames inside `folder` durable.
  virtual Error SyncDirectory(const std::filesystem::path& folder) = 0;
};

// The operating system's file system. Writes reach stable storage before
// WriteFile returns, and SyncDirectory flushes the folder.
FileSystem& DurableFileSystem();

// The same without any flush to stable storage: only for measuring what
// durability costs.
FileSystem& UnflushedFileSystem();

// `inner` for a secret's files (a key, a password): each file written is
// made empty and its owner's alone (0600 on POSIX) before it holds the
// bytes, so no other account of the PC can read them, ever.
class OwnerOnlyFileSystem final : public FileSystem {
 public:
  explicit OwnerOnlyFileSystem(FileSystem& inner = DurableFileSystem()) : inner_(inner) {}
  Error MakeDirectories(const std::filesystem::path& path) override {
    return inner_.MakeDirectories(path);
  }
  Error WriteFile(const std::filesystem::path& path, std::string_view data) override;
  Error Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return inner_.Rename(from, to);
  }
  Error SyncDirectory(const std::filesystem::path& folder) override {
    return inner_.SyncDirectory(folder);
  }

 private:
  FileSystem& inner_;
};

}  // namespace tarv::store
