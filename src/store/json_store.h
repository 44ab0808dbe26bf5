// The document store: JSON documents in memory under text keys, each
// replacement written through to its file; and the file operations of the
// document files.
//
// `JSONStore` is shared by every request thread. Reads take `mu_` shared and
// only for the map lookup; a replacement takes `applyMu_` from reading the
// document it changes to storing the new one, and `mu_` exclusively for the
// swap alone, so a read never waits for a disk. Documents are immutable and
// handed out as shared pointers: a reader may encode one after the lock is
// gone while a later update replaces it.
//
// Saves follow replacements, on the store's own thread, and coalesce per
// document (a group commit): while one save runs, further replacements are
// stored, and the next save of their document writes only the newest
// version, for every replacement it covers. So a burst of changes costs one
// or two flushes, no request thread waits on a disk, saves never overlap,
// and a file never goes back to a version older than one it held.
//
// Document file format: UTF-8, indented by two spaces, members sorted, no
// final line feed (see json/writer.h). A save writes "<file>.tmp", flushes it
// to stable storage, renames it over the file and flushes the folder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.h"
#include "store/file_system.h"
#include "util/error.h"

namespace tarv::store {

// A document and its version: a number that changes with every replacement
// and that a later run of the program does not hand out again for another
// document. (A later run may give the same document its old version back:
// see the Set that takes one.)
struct Versioned {
  json::Document document;
  std::uint64_t version = 0;
};

class JSONStore {
 public:
  explicit JSONStore(FileSystem& files = DurableFileSystem());
  // Finishes the saves that are waited for, then ends the saving thread.
  ~JSONStore();
  JSONStore(const JSONStore&) = delete;
  JSONStore& operator=(const JSONStore&) = delete;

  // The document under `key`; a null value when none was ever set.
  json::Document Get(std::string_view key) const;
  // The same, with its version.
  Versioned GetVersioned(std::string_view key) const;

  // Replaces the document under `key` in memory only.
  void Set(std::string key, json::Document value);
  // The same under `version`, one that an earlier run gave this very
  // document (the history keeps it); versions handed out later go on above it.
  void Set(std::string key, json::Document value, std::uint64_t version);
  // Versions handed out from now on are above `version`: one that an earlier
  // run handed out, should the clock have gone back since.
  void VersionsAbove(std::uint64_t version);

  // Replaces the document under `key` and saves it to `filePath`; returns
  // once the file holds it. A failed save leaves the new document in
  // memory, writes the event-log line "json save error: <error>" and is
  // returned.
  Error Update(std::string key, const std::filesystem::path& filePath, json::Document value);

  // The new document that a change makes of the current one, or the error
  // that refuses the change.
  using Change = std::function<Result<json::Document>(const Versioned& current)>;
  // Replaces the document under `key` with what `change` makes of it, in
  // memory only, and returns it with its new version. No other replacement
  // comes between reading the current document and storing the new one, so
  // changes computed from the document are never lost. When `change` fails,
  // nothing changes and its error is returned.
  Result<Versioned> Apply(std::string_view key, const Change& change);

  // Called once a save that holds the awaited version has ended: with no
  // error when the file holds it (or a later version), else with the save's.
  using Saved = std::function<void(const Error& saveError)>;
  // Has the document of `key` saved to `filePath`, the newest version at
  // the time the save starts, and returns at once. The saving thread calls
  // `saved` once a save that holds `version` (or a later version) has
  // ended; at once, on this thread, when the file holds one already. A
  // failed save writes the event-log line "json save error: <error>" once.
  void SaveThrough(std::string_view key, const std::filesystem::path& filePath,
                   std::uint64_t version, Saved saved);
  // Returns once no save is waited for.
  void WaitForSaves();

  struct Replaced {
    Versioned stored;  // the new document and its version
    Error saveError;   // set when the file could not be written (as Update)
  };
  // Apply, then waits for SaveThrough of the new version.
  Result<Replaced> Modify(std::string_view key, const std::filesystem::path& filePath,
                          const Change& change);

 private:
  struct Entry {
    json::Document document;
    std::uint64_t version = 0;
  };
  // The saves of one document: who waits for one.
  struct Saving {
    struct Waiter {
      std::uint64_t version = 0;
      Saved saved;
    };
    std::filesystem::path filePath;
    std::vector<Waiter> waiting;
    std::uint64_t saved = 0;  // the version of the last save that succeeded
  };
  // Puts `document` under `key` with a new version; requires `mu_` exclusively.
  std::uint64_t put(std::string key, json::Document document);
  // The saving thread: saves every document that is waited for, in turn.
  void saveWhileWaited();

  FileSystem& files_;
  std::mutex applyMu_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> data_;
  std::uint64_t lastVersion_;
  std::mutex savingMu_;
  std::condition_variable savingChanged_;  // a waiter came, or a save ended
  std::map<std::string, Saving, std::less<>> saving_;
  std::size_t waiting_ = 0;  // waiters not yet told
  bool stopping_ = false;
  std::thread saver_;  // last: starts once the rest is made
};

// Creates the folder `path` and its missing parents (0755). An existing
// folder is success; a file at `path` or on the way is a failure.
Error EnsureDir(const std::filesystem::path& path, FileSystem& files = DurableFileSystem());

// Saves `fallback` to `path` only when nothing exists there. When something
// does (whatever it holds) or its status cannot be read, nothing is written.
Error EnsureJSONFile(const std::filesystem::path& path, const json::Value& fallback,
                     FileSystem& files = DurableFileSystem());

// The one JSON value in the file at `path`, or `fallback` when the file
// cannot be read or parsed. Never fails. Before a file that exists but cannot
// be used is overwritten by a later save, its bytes are kept beside it as
// "<name>.unreadable-YYYYMMDD-HHMMSS" (once per distinct content). Every
// fallback for a file that exists writes one event-log line that names the
// file, why it was not used and where its bytes are kept.
json::Value LoadJSONFile(const std::filesystem::path& path, json::Value fallback);

// Keeps the bytes of a file at `path` that cannot be used beside it, as
// "<name>.unreadable-YYYYMMDD-HHMMSS", so that rewriting the file cannot
// destroy an operator's hand edit. `content` is those bytes, or null to
// copy the file as it is (one too large to read). Nothing is written when a
// kept copy holds the same bytes already. Returns the copy's path; empty
// when none was written.
std::filesystem::path KeepAside(const std::filesystem::path& path, const std::string* content);

// Writes `text` to `path` durably: to "<path>.tmp", flushed, renamed over
// `path`, and the folder flushed (made first when missing). On failure the
// file at `path` is untouched.
Error SaveFile(const std::filesystem::path& path, std::string_view text,
               FileSystem& files = DurableFileSystem());

// Writes `data` to `path` in the document file format, as SaveFile does.
Error SaveJSONFile(const std::filesystem::path& path, const json::Value& data,
                   FileSystem& files = DurableFileSystem());

// Document files larger than this are not read: they give the fallback.
inline constexpr std::size_t kMaxDocumentFileSize = 64 * 1024 * 1024;

// Whether the file of `document` can be loaded again at the next start: its
// text (in the document file format) at most kMaxDocumentFileSize bytes,
// its nesting at most json::kMaxDepth levels. The error names the limit
// that the document passes. Its compact encodings (responses, messages) are
// never longer than its file. Counts without encoding.
Error CheckLoadable(const json::Value& document);

}  // namespace tarv::store
