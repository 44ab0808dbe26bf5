// The pairing key: the secret that a paired device shows (in its cookie, an
// "Authorization: Bearer" header or the query member `key`).
//
// 128 random bits from the system's secure source, written as 32 lower-case
// hex digits, kept in one file under the data folder (written whole through
// a temporary file, as the documents are). The key is never logged. A
// replaced key is remembered for the rest of the run, so that a device
// paired with it is told that it was unpaired rather than counted as a
// guesser. The file is read or made at the first need of the key (or by
// Load at start), so a server that never pairs leaves none behind. Any
// thread may call any member; a shared lock guards the keys. The first use
// may touch the disk: callers run where blocking is harmless, or after Load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_system.h"
#include "util/error.h"

namespace tarv::access {

// Whether two texts are equal, in a time that depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Whether `text` has the form of a key: 32 lower-case hex digits.
bool IsKeyText(std::string_view text);

// A new key from the system's secure random source.
Result<std::string> NewKey();

class KeyStore {
 public:
  explicit KeyStore(std::filesystem::path file,
                    store::FileSystem& files = store::DurableFileSystem());

  // Takes the key from the file; when there is none, or what is there is no
  // key, makes a new one and saves it. Fails when no key can be made, or a
  // new key cannot be saved: it is then kept for this run only. Does nothing
  // once there is a key.
  Error Load();

  // The key, loaded first when need be (a failure is logged); empty only
  // when no key could be made.
  std::string Current();

  // Makes a new key, saves it and remembers the old one as replaced. Fails
  // when no key can be made (the old one stays), or the new key cannot be
  // saved (it is used for this run all the same).
  Error Replace();

  enum class Match { kCurrent, kReplaced, kWrong };
  // How `candidate` compares with the keys, in constant time per key; the
  // key is loaded first when need be.
  Match Check(std::string_view candidate);

  // Counts the replacements, so that what was admitted by an older key can
  // be told apart.
  std::uint64_t generation() const;

 private:
  Error save(const std::string& key);
  void ensureLoaded();

  const std::filesystem::path file_;
  store::FileSystem& files_;
  std::mutex loadMu_;             // one Load at a time
  mutable std::shared_mutex mu_;  // guards the members below
  std::string key_;
  std::vector<std::string> replaced_;
  std::uint64_t generation_ = 0;
};

}  // namespace tarv::access
