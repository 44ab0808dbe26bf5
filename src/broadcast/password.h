// OBS's WebSocket password, kept in a file of its own under the data folder
// (data/obs.key), readable by its owner alone where the system has owners.
// Any bytes, up to kMaxPasswordBytes; never logged, never in a document or
// an answer: only whether one is set is told. Any thread may call any
// member; Set and Clear touch the disk.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tarv::broadcast {

inline constexpr std::size_t kMaxPasswordBytes = 1024;

class PasswordStore {
 public:
  explicit PasswordStore(std::filesystem::path file);

  // Reads the file, when there is one; a file that cannot be read, or is
  // too long, counts as no password.
  Error Load();

  std::string Current() const;
  bool IsSet() const;

  // Saves `password`; an empty one clears it (removes the file). The new
  // password is used for the rest of the run even when it cannot be saved.
  Error Set(std::string_view password);

 private:
  const std::filesystem::path file_;
  mutable std::mutex mu_;
  std::string password_;
};

}  // namespace tarv::broadcast
