#include "broadcast/password.h"

#include <system_error>

#include "platform/file.h"
#include "store/file_system.h"
#include "store/json_store.h"

namespace tarv::broadcast {

namespace {

// Each file written made empty and the owner's alone before it holds the
// secret; a rewrite keeps that.
class OwnerOnlyFileSystem final : public store::FileSystem {
 public:
  Error MakeDirectories(const std::filesystem::path& path) override {
    return inner_.MakeDirectories(path);
  }
  Error WriteFile(const std::filesystem::path& path, std::string_view data) override {
    if (Error e = inner_.WriteFile(path, {})) return e;
    std::error_code ec;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    if (ec) return Error::New("cannot restrict " + path.string() + ": " + ec.message());
    return inner_.WriteFile(path, data);
  }
  Error Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return inner_.Rename(from, to);
  }
  Error SyncDirectory(const std::filesystem::path& folder) override {
    return inner_.SyncDirectory(folder);
  }

 private:
  store::FileSystem& inner_ = store::DurableFileSystem();
};

}  // namespace

PasswordStore::PasswordStore(std::filesystem::path file) : file_(std::move(file)) {}

Error PasswordStore::Load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  auto text = platform::ReadFile(file_, kMaxPasswordBytes);
  if (!text) return Error::Wrap("OBS password not read", text.error());
  std::lock_guard lock(mu_);
  password_ = std::move(text).value();
  return {};
}

std::string PasswordStore::Current() const {
  std::lock_guard lock(mu_);
  return password_;
}

bool PasswordStore::IsSet() const {
  std::lock_guard lock(mu_);
  return !password_.empty();
}

Error PasswordStore::Set(std::string_view password) {
  {
    std::lock_guard lock(mu_);
    password_ = password;
  }
  if (password.empty()) {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    if (ec) return Error::New("OBS password not cleared: " + ec.message());
    return {};
  }
  static OwnerOnlyFileSystem files;
  if (Error e = store::SaveFile(file_, password, files)) {
    return Error::Wrap("OBS password not saved", e);
  }
  return {};
}

}  // namespace tarv::broadcast
