/*
 * Carries the store's file operations to the platform layer, with the flush setting fixed when the
 * object is made. Two shared instances differ only in that setting, and a wrapper narrows a file's
 * permissions before its content is written.
 */
#include "store/file_system.h"

#include "platform/file.h"

namespace tarv::store {

namespace {

class OsFileSystem final : public FileSystem {
 public:
  explicit OsFileSystem(platform::Flush flush) : flush_(flush) {}

  Error MakeDirectories(const std::filesystem::path& path) override {
    return platform::MakeDirectories(path);
  }
  Error WriteFile(const std::filesystem::path& path, std::string_view data) override {
    return platform::WriteFile(path, data, flush_);
  }
  Error Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return platform::Rename(from, to);
  }
  Error SyncDirectory(const std::filesystem::path& folder) override {
    // Success without doing anything, so callers run the same steps with either instance.
    if (flush_ == platform::Flush::kNo) return {};
    return platform::SyncDirectory(folder);
  }

 private:
  platform::Flush flush_;
};

}  // namespace

FileSystem& DurableFileSystem() {
  // Made on the first call and shared by all callers.
  static OsFileSystem fs(platform::Flush::kToStorage);
  return fs;
}

FileSystem& UnflushedFileSystem() {
  static OsFileSystem fs(platform::Flush::kNo);
  return fs;
}

Error OwnerOnlyFileSystem::WriteFile(const std::filesystem::path& path, std::string_view data) {
  // The file must exist before its permissions can be set, and writing nothing also drops older
  // content. If restricting fails, the file stays behind empty and `data` is never written.
  if (Error e = inner_.WriteFile(path, {})) return e;
  std::error_code ec;
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  if (ec) return Error::New("cannot restrict " + path.string() + ": " + ec.message());
  return inner_.WriteFile(path, data);
}

}  // namespace tarv::store
