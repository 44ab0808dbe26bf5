// The recent versions of every document: for each change, its version (the
// ETag's value), its time, what kind of request made it, which client, and
// the JSON Patch from the version before; kept in memory within a bound and
// in a journal file (journal.h) across restarts.
//
// A change is kept as its patch's compact text alone, so that it costs what
// the change costs, whatever the document's size. The document as it stands
// is the store's own (shared, immutable); an older version is rebuilt on
// demand by undoing the newer patches from it, one by one.
//
// The bound, per document: the newest `keepCount` changes are kept whatever
// their age, and older ones while they are younger than `keepMillis`, up to
// `maxCount` changes and `maxBytes` of patch and client text; the newest
// change is never dropped. The journal is rewritten from what is kept when
// it holds more than twice that.
//
// Shared by every request thread; `mu_` guards the entries and the journal's
// appends and is held for an append, one short write. The change path
// records a change under the same lock as it stores and broadcasts it,
// before the broadcast, so the history lists a document's changes in the
// order the store took them and a client that hears of a change finds it
// here. A rewrite of the journal runs on a thread of the History's own,
// which holds `mu_` only to copy what is kept and to swap the files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "history/journal.h"
#include "json/value.h"
#include "util/error.h"

namespace tarv::history {

struct Bound {
  std::size_t keepCount = 200;
  std::int64_t keepMillis = 60 * 60 * 1000;
  std::size_t maxCount = 2000;
  std::size_t maxBytes = 32 * 1024 * 1024;
};

class History {
 public:
  explicit History(std::filesystem::path journalFile, Bound bound = {});
  // Waits for a rewrite of the journal in progress.
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Reads the journal (see Journal::Open), rebuilds each document's newest
  // version from its records and keeps what the bound allows at
  // `nowMillis`; rewrites the file when it was damaged, torn or beyond its
  // bound. Records whose patch does not apply to the version before them
  // (a file edited by hand) are left out with one event-log line. Called
  // once, at start, before anything else.
  void Open(std::int64_t nowMillis);

  // The version under which the history last knew the document of `key`,
  // when that document was `document`: the run before ended with it.
  std::optional<std::uint64_t> KnownVersion(std::string_view key,
                                            const json::Value& document) const;
  // The newest kept document of `key`; null when there is none.
  json::Value Latest(std::string_view key) const;

  // Adds the change of `key` from `before` (the newest version kept, if
  // any) to `after`, which the store now holds under `version`, and appends
  // it to the journal. A failed journal write is logged (once until a write
  // succeeds again); the change stays in memory.
  void Add(std::string_view key, const json::Value& before, json::Document after,
           std::uint64_t version, By by, std::string client, std::int64_t timeMillis);

  // {"history":[...]} for `key`, newest first, each change as
  // {"by":...,"client":...,"patch":[...],"time":...,"version":"..."}.
  std::string Listing(std::string_view key) const;

  // The document of `key` at `version`; fails, saying why, for a version
  // that is no longer kept, that belongs to another document or that cannot
  // be rebuilt. Costs a copy of the document and the undoing of each change
  // after `version`, outside the lock.
  Result<json::Value> DocumentAt(std::string_view key, std::uint64_t version) const;

  // The highest version kept of any document; 0 when none is.
  std::uint64_t NewestVersion() const;

  // Waits until no rewrite of the journal is due or being written.
  void AwaitRewrite() const;

  // How many changes of `key` are kept.
  std::size_t Count(std::string_view key) const;
  // The bytes that the bound counts, over every document.
  std::size_t Bytes() const;

 private:
  struct Entry {
    std::uint64_t version = 0;
    std::int64_t time = 0;
    By by = By::kPut;
    std::string client;
    // Shared, so that a rewrite or a revert can take it out of the lock.
    std::shared_ptr<const std::string> patch;
  };
  struct Kept {
    std::deque<Entry> changes;  // oldest first
    std::size_t bytes = 0;
    json::Document latest;  // the document at the newest change
  };
  // What a rewrite writes: a copy of the entries, taken under `mu_`.
  struct Snapshot {
    std::vector<std::pair<std::string, Kept>> documents;
  };

  static std::size_t size(const Entry& entry);
  // Drops the oldest changes of `kept` that the bound lets go at `nowMillis`.
  void trim(Kept& kept, std::int64_t nowMillis) const;
  void keep(std::string_view key, Entry entry, json::Document latest, std::int64_t nowMillis);
  std::size_t keptCount() const;
  std::size_t keptBytes() const;
  // The journal's text for `snapshot`; outside the lock. `records` is set
  // to how many it holds.
  static std::string journalText(const Snapshot& snapshot, std::size_t& records);
  // Rewrites the journal from what is kept, at once; requires `mu_`.
  void rewriteNow();
  // The rewriting thread: waits for `rewriteDue_`, rewrites, again.
  void rewriter();
  void journalError(const Error& error);

  const Bound bound_;
  mutable std::mutex mu_;
  std::map<std::string, Kept, std::less<>> documents_;
  Journal journal_;
  std::size_t journalRecords_ = 0;  // records in the file
  std::size_t journalBytes_ = 0;    // its size
  std::size_t rewrittenBytes_ = 0;  // its size after the last rewrite
  bool journalFailing_ = false;
  // The documents that have a record with the document in the file: the
  // next record of any other carries it, so that a start can rebuild it.
  std::set<std::string, std::less<>> anchored_;
  // The rewriting thread's state, under `mu_`.
  mutable std::condition_variable wake_;  // a rewrite due, or done
  bool rewriteDue_ = false;
  bool rewriting_ = false;
  bool stopping_ = false;
  std::string appendedMeanwhile_;  // lines appended while a rewrite writes
  std::size_t recordsMeanwhile_ = 0;
  std::thread rewriteThread_;
};

}  // namespace tarv::history
