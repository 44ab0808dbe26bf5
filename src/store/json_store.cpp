/*
 * Holds JSON documents in memory under keys, numbers every replacement with a version, and saves
 * them to files on one background thread. Apply replaces a document; SaveThrough queues a waiter
 * for its version, and the saver writes the newest document and answers the waiters that it
 * covers. Modify does both and blocks until the answer comes. `mu_` guards documents and versions,
 * `applyMu_` lets one Apply run at a time, and `savingMu_` guards the queue; the saver writes with
 * none of them held. The free functions load, check and save single files and set unusable ones
 * aside.
 */
#include "store/json_store.h"

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <system_error>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "util/log.h"

namespace tarv::store {

namespace fs = std::filesystem;

namespace {

// One shared null, so that a missing key still yields a document that can be dereferenced.
const json::Document& nullDocument() {
  static const json::Document null = json::MakeDocument(json::Value());
  return null;
}

std::string sidecarPrefix(const fs::path& path) {
  return platform::PathText(path.filename()) + ".unreadable-";
}

std::string timeStamp() {
  const std::tm tm = platform::LocalTime(std::time(nullptr));
  // A four-digit year makes 15 characters, well within the buffer. Two stamps in the same second
  // are equal, which KeepAside settles with a number.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm);
  return buffer;
}

// Whether a kept copy of `path` already holds `content` (or, when the
// content is too large to compare, has its size).
bool alreadyKept(const fs::path& path, const std::string* content, std::uintmax_t size) {
  std::error_code ec;
  const std::string prefix = sidecarPrefix(path);
  // A folder that cannot be listed ends the loop, and the answer is then false, so the caller goes
  // on to make a copy.
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::PathText(it->path().filename());
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code sizeError;
    // Comparing sizes first spares reading most files that differ. A failed file_size also returns
    // a number, so `sizeError` has to be checked too.
    if (fs::file_size(it->path(), sizeError) != size || sizeError) continue;
    if (content == nullptr) return true;
    auto kept = platform::ReadFile(it->path(), kMaxDocumentFileSize);
    if (kept && kept.value() == *content) return true;
  }
  return false;
}

std::string maxFileSizeText() {
  return "a document file may hold at most " + std::to_string(kMaxDocumentFileSize) + " bytes (" +
         std::to_string(kMaxDocumentFileSize / (1024 * 1024)) + " MB)";
}

// The event-log line for a document file that was not used and was set
// aside as `kept` (empty when a copy of the same bytes was kept before).
void logSetAside(const fs::path& path, const fs::path& kept, std::string_view why) {
  const std::string name = platform::PathText(path.filename());
  log::Event("json load error: " + name + " not used (" + std::string(why) +
             "); using the default document; the file as it was is " +
             (kept.empty() ? "kept beside it" : "kept as " + platform::PathText(kept.filename())));
}

}  // namespace

// The saver thread starts running while the store is still being built, so every member that it
// uses must be declared before `saver_`.
JSONStore::JSONStore(FileSystem& files)
    : files_(files),
      // Versions go on from the clock in microseconds, so that a version seen
      // before a restart does not name a document of the next run.
      lastVersion_(
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count())),
      saver_([this] { saveWhileWaited(); }) {}

// Saves still queued are written before this returns, as the saver ends only once nobody waits.
// The flag is set under the lock so that the saver cannot miss the wake-up between its check and
// its sleep.
JSONStore::~JSONStore() {
  {
    std::lock_guard lock(savingMu_);
    stopping_ = true;
    savingChanged_.notify_all();
  }
  saver_.join();
}

json::Document JSONStore::Get(std::string_view key) const { return GetVersioned(key).document; }

// Document and version are read under one lock, so they belong together. A missing key gives null
// and version 0.
Versioned JSONStore::GetVersioned(std::string_view key) const {
  std::shared_lock lock(mu_);
  const auto it = data_.find(key);
  if (it == data_.end()) return {nullDocument(), 0};
  return {it->second.document, it->second.version};
}

// The caller holds `mu_` exclusively. All keys share one counter: after version 10, a change to
// one key gets 11 and the next, to another key, 12.
std::uint64_t JSONStore::put(std::string key, json::Document document) {
  const std::uint64_t version = ++lastVersion_;
  data_.insert_or_assign(std::move(key), Entry{std::move(document), version});
  return version;
}

void JSONStore::Set(std::string key, json::Document value) {
  std::unique_lock lock(mu_);
  put(std::move(key), std::move(value));
}

void JSONStore::Set(std::string key, json::Document value, std::uint64_t version) {
  std::unique_lock lock(mu_);
  // The counter only rises. From 100, setting version 120 makes the next replacement 121; setting
  // 50 stores the entry as 50, and the next replacement is 101.
  if (version > lastVersion_) lastVersion_ = version;
  data_.insert_or_assign(std::move(key), Entry{std::move(value), version});
}

void JSONStore::VersionsAbove(std::uint64_t version) {
  std::unique_lock lock(mu_);
  if (version > lastVersion_) lastVersion_ = version;
}

Result<Versioned> JSONStore::Apply(std::string_view key, const Change& change) {
  // Held from the read to the replacement, so that two Apply calls cannot both build on the same
  // old document. `mu_` is free while `change` runs, so readers go on; `change` itself must not
  // call Apply, which would wait for itself.
  std::lock_guard apply(applyMu_);
  auto changed = change(GetVersioned(key));
  // A refused change leaves the document as it was and uses up no version.
  if (!changed) return changed.error();
  Versioned stored{std::move(changed).value(), 0};
  std::unique_lock lock(mu_);
  stored.version = put(std::string(key), stored.document);
  return stored;
}

void JSONStore::SaveThrough(std::string_view key, const fs::path& filePath, std::uint64_t version,
                            Saved saved) {
  std::unique_lock lock(savingMu_);
  auto it = saving_.find(key);
  if (it == saving_.end()) it = saving_.emplace(std::string(key), Saving{}).first;
  Saving& saving = it->second;
  // This version or a newer one is in the file already, so the answer comes at once, on the
  // caller's thread and outside the lock.
  if (version <= saving.saved) {
    lock.unlock();
    saved(Error());
    return;
  }
  // The latest path given for a key wins, also for the waiters queued before it.
  saving.filePath = filePath;
  saving.waiting.push_back({version, std::move(saved)});
  ++waiting_;
  // The saver and WaitForSaves sleep on the same condition, so waking just one could wake the
  // wrong one.
  savingChanged_.notify_all();
}

// Returns after the waiters' callbacks have run, not just after the writes. A callback on the
// saver thread must not call it, as its own waiter still counts.
void JSONStore::WaitForSaves() {
  std::unique_lock lock(savingMu_);
  savingChanged_.wait(lock, [this] { return waiting_ == 0; });
}

void JSONStore::saveWhileWaited() {
  std::unique_lock lock(savingMu_);
  for (;;) {
    savingChanged_.wait(lock, [this] { return waiting_ > 0 || stopping_; });
    if (waiting_ == 0) return;
    // The lock is released inside this loop while SaveThrough may add keys, so `saving_` has to be
    // a container whose iterators survive insertion, and its entries must not be erased meanwhile.
    for (auto& [key, saving] : saving_) {
      if (saving.waiting.empty()) continue;
      // Copied, as SaveThrough may set another path once the lock is released.
      const fs::path filePath = saving.filePath;
      lock.unlock();
      // Whatever is stored by now goes into this save, however many
      // replacements it covers.
      const Versioned newest = GetVersioned(key);
      const Error error = SaveJSONFile(filePath, *newest.document, files_);
      if (error) log::Event("json save error: " + error.message());
      lock.lock();

      // After a failure `saved` stays as it was, so a later SaveThrough for the same version tries
      // the write again.
      if (!error && newest.version > saving.saved) saving.saved = newest.version;
      std::vector<Saving::Waiter> done;
      // If version 12 was written and 11, 12 and 13 wait, the first two are answered and 13,
      // stored during the write, stays for another round. A failed write answers them as well,
      // with its error.
      std::erase_if(saving.waiting, [&](Saving::Waiter& waiter) {
        if (waiter.version > newest.version) return false;
        done.push_back(std::move(waiter));
        return true;
      });
      lock.unlock();
      // Called without the lock, so that a callback may itself call SaveThrough.
      for (Saving::Waiter& waiter : done) waiter.saved(error);
      lock.lock();
      waiting_ -= done.size();
      if (waiting_ == 0) savingChanged_.notify_all();
    }
  }
}

Error JSONStore::Update(std::string key, const fs::path& filePath, json::Document value) {
  auto replaced =
      Modify(key, filePath, [&](const Versioned&) -> Result<json::Document> { return value; });
  // The change above cannot fail, so there is always a value here; what can fail is the save.
  return replaced.value().saveError;
}

Result<JSONStore::Replaced> JSONStore::Modify(std::string_view key, const fs::path& filePath,
                                              const Change& change) {
  auto stored = Apply(key, change);
  if (!stored) return stored.error();
  // The callback refers to this local promise, which is sound because `get` below blocks until it
  // has been called. For the same reason Modify must not run on the saver thread. If the save
  // fails, the new document stays in memory and the error is returned beside it.
  std::promise<Error> saved;
  SaveThrough(key, filePath, stored.value().version,
              [&saved](const Error& error) { saved.set_value(error); });
  return Replaced{std::move(stored).value(), saved.get_future().get()};
}

// Copies and leaves the original in place. An empty path means that no new copy was made. Without
// `content` the file is copied directly and never held in memory.
fs::path KeepAside(const fs::path& path, const std::string* content) {
  std::uintmax_t size = 0;
  if (content != nullptr) {
    size = content->size();
  } else {
    std::error_code ec;
    size = fs::file_size(path, ec);
    if (ec) return {};
  }
  if (alreadyKept(path, content, size)) return {};
  const fs::path base = path.parent_path() / (sidecarPrefix(path) + timeStamp());
  fs::path target = base;
  std::error_code ec;
  // If the base name and "-2" are taken, the copy gets "-3". The numbers end at 99, which bounds
  // the loop.
  for (int n = 2; fs::exists(target, ec) && n < 100; ++n) {
    target = base;
    target += "-";
    target += std::to_string(n);
  }
  if (content != nullptr) {
    if (platform::WriteFile(target, *content, platform::Flush::kToStorage)) return {};
  } else if (!fs::copy_file(path, target, ec)) {
    return {};
  }
  return target;
}

Error EnsureDir(const fs::path& path, FileSystem& files) { return files.MakeDirectories(path); }

Error EnsureJSONFile(const fs::path& path, const json::Value& fallback, FileSystem& files) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Only a file known to be missing is created. A status that cannot be determined is not taken
  // for absence, so nothing is written over a file that may exist.
  if (status.type() != fs::file_type::not_found) return {};
  return SaveJSONFile(path, fallback, files);
}

json::Value LoadJSONFile(const fs::path& path, json::Value fallback) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // Checked before reading, so that an oversized file is never loaded. When the size cannot be
  // had, as for a missing file, the read below fails and logs the reason.
  if (!ec && size > kMaxDocumentFileSize) {
    logSetAside(path, KeepAside(path, nullptr),
                "it holds " + std::to_string(size) + " bytes; " + maxFileSizeText());
    return fallback;
  }
  auto content = platform::ReadFile(path, kMaxDocumentFileSize);
  if (!content) {
    // Left as it is: what cannot be read now may be readable next time,
    // unless a change is saved over it first.
    log::Event("json load error: " + platform::PathText(path.filename()) + " not read (" +
               content.error().message() + "); using the default document");
    return fallback;
  }
  auto value = json::Read(content.value(), json::Mode::kExactlyOne);
  if (!value) {
    logSetAside(path, KeepAside(path, &content.value()), value.error().message());
    return fallback;
  }
  return std::move(value).value();
}

Error CheckLoadable(const json::Value& document) {
  const std::size_t depth = json::NestingDepth(document);
  if (depth > static_cast<std::size_t>(json::kMaxDepth)) {
    return Error::New("the document would nest " + std::to_string(depth) +
                      " levels deep; a document may nest at most " +
                      std::to_string(json::kMaxDepth));
  }
  // Measured in the indented style because SaveJSONFile writes that; the compact text would be
  // shorter and could pass wrongly.
  auto size = json::WrittenSize(document, json::Style::kIndented, kMaxDocumentFileSize);
  if (!size) return size.error();
  if (size.value() > kMaxDocumentFileSize) {
    return Error::New("the document would take more than " + std::to_string(kMaxDocumentFileSize) +
                      " bytes in its file; " + maxFileSizeText());
  }
  return {};
}

Error SaveJSONFile(const fs::path& path, const json::Value& data, FileSystem& files) {
  // The whole text exists before any file is touched, so a document that cannot be written as JSON
  // leaves the old file alone.
  auto text = json::Write(data, json::Style::kIndented);
  if (!text) return text.error();
  return SaveFile(path, text.value(), files);
}

Error SaveFile(const fs::path& path, std::string_view text, FileSystem& files) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    if (Error e = files.MakeDirectories(folder)) return e;
  }
  fs::path temporary = path;
  // "a.json" is written as "a.json.tmp" in the same folder, which keeps the rename within one file
  // system. Until then the old file stays whole. The name is fixed, so two saves to one path must
  // not overlap.
  temporary += ".tmp";
  if (Error e = files.WriteFile(temporary, text)) return e;
  if (Error e = files.Rename(temporary, path)) return e;
  // A bare file name has no parent path, so the current folder is synced. An error here comes
  // after the rename: the new content is already in place, but may not survive a power loss.
  return files.SyncDirectory(folder.empty() ? fs::path(".") : folder);
}

}  // namespace tarv::store
