/*
 * Holds the current pairing key in memory, backed by a file, and matches candidates against it and
 * the keys it replaced. Check and Current load the key on first use. Load and Replace do their
 * file work under loadMu_ and take mu_ only to look at or swap the members, so a slow save does
 * not hold up readers once a key is present. The order is loadMu_ before mu_; taking them the
 * other way round could deadlock.
 */
#include "access/key_store.h"

#include <array>
#include <mutex>

#include "platform/file.h"
#include "platform/random.h"
#include "store/json_store.h"
#include "util/log.h"

namespace tarv::access {

namespace {

constexpr std::size_t kKeyBytes = 16;
// Replaced keys remembered, newest last; older ones count as wrong.
constexpr std::size_t kMaxReplaced = 16;

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Through a volatile, so that the loop is not cut short at the first
  // difference.
  volatile unsigned char result = difference;
  return result == 0;
}

bool IsKeyText(std::string_view text) {
  if (text.size() != 2 * kKeyBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> NewKey() {
  std::array<std::uint8_t, kKeyBytes> bytes{};
  if (Error e = platform::SecureRandomBytes(bytes)) return e;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * kKeyBytes);
  for (std::uint8_t b : bytes) {
    // High nibble first: the byte 0xa7 becomes "a7", so 16 bytes give the 32 digits that IsKeyText
    // accepts.
    key += kHex[b >> 4];
    key += kHex[b & 0xf];
  }
  bytes.fill(0);
  return key;
}

KeyStore::KeyStore(std::filesystem::path file, store::FileSystem& files)
    : file_(std::move(file)), files_(files) {}

Error KeyStore::Load() {
  std::lock_guard loading(loadMu_);
  {
    std::shared_lock lock(mu_);
    // A caller that waited on loadMu_ while another loaded finds the key here and does not make a
    // second one.
    if (!key_.empty()) return {};
  }
  std::error_code ec;
  if (std::filesystem::exists(file_, ec)) {
    auto text = platform::ReadFile(file_, 4096);
    if (text) {
      // save ends the file with a newline, which IsKeyText would reject.
      std::string_view key = text.value();
      while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.remove_suffix(1);
      if (IsKeyText(key)) {
        std::unique_lock lock(mu_);
        key_ = key;
        return {};
      }
    }
  }
  auto key = NewKey();
  if (!key) return Error::Wrap("pairing key", key.error());
  Error saved = save(key.value());
  std::unique_lock lock(mu_);
  // Set even when the save failed; the caller gets that error while the key works in memory.
  key_ = std::move(key).value();
  return saved;
}

void KeyStore::ensureLoaded() {
  {
    std::shared_lock lock(mu_);
    if (!key_.empty()) return;
  }
  if (Error e = Load()) log::Event("access: " + e.message());
}

std::string KeyStore::Current() {
  ensureLoaded();
  std::shared_lock lock(mu_);
  return key_;
}

Error KeyStore::Replace() {
  std::lock_guard loading(loadMu_);
  auto key = NewKey();
  if (!key) return Error::Wrap("pairing key", key.error());
  Error saved = save(key.value());
  std::unique_lock lock(mu_);
  if (!key_.empty()) replaced_.push_back(std::move(key_));
  // Drops the oldest: a 17th replaced key pushes out the first.
  if (replaced_.size() > kMaxReplaced) replaced_.erase(replaced_.begin());
  key_ = std::move(key).value();
  ++generation_;
  return saved;
}

KeyStore::Match KeyStore::Check(std::string_view candidate) {
  ensureLoaded();
  std::shared_lock lock(mu_);
  if (!key_.empty() && ConstantTimeEquals(candidate, key_)) return Match::kCurrent;
  bool replaced = false;
  // No early exit, so the time does not tell which replaced key matched.
  for (const auto& old : replaced_) replaced |= ConstantTimeEquals(candidate, old);
  return replaced ? Match::kReplaced : Match::kWrong;
}

std::uint64_t KeyStore::generation() const {
  std::shared_lock lock(mu_);
  return generation_;
}

Error KeyStore::save(const std::string& key) {
  // The key lets a device in: no other account of the PC may read it.
  store::OwnerOnlyFileSystem ownerOnly(files_);
  if (Error e = store::SaveFile(file_, key + "\n", ownerOnly)) {
    return Error::Wrap("pairing key not saved", e);
  }
  return {};
}

}  // namespace tarv::access
