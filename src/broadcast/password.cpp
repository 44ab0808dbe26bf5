/*
 * Keeps one password in memory under a mutex and mirrors it to a file: Load fills the memory from
 * disk, Set changes memory first and disk second, and readers get a copy.
 */
#include "broadcast/password.h"

#include <system_error>

#include "platform/file.h"
#include "store/file_system.h"
#include "store/json_store.h"

namespace tarv::broadcast {

PasswordStore::PasswordStore(std::filesystem::path file) : file_(std::move(file)) {}

Error PasswordStore::Load() {
  std::error_code ec;
  // No file is no error; the password stays as it was.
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
    // remove reports no error for a file already gone, so clearing twice succeeds.
    std::filesystem::remove(file_, ec);
    if (ec) return Error::New("OBS password not cleared: " + ec.message());
    return {};
  }
  static store::OwnerOnlyFileSystem files;
  if (Error e = store::SaveFile(file_, password, files)) {
    return Error::Wrap("OBS password not saved", e);
  }
  return {};
}

}  // namespace tarv::broadcast
