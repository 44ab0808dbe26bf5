// The recent versions of every document: for each change, its version (the
// ETag's value), its time, what kind of request made it, which client, and
// the JSON Patch from the version before; kept in memory within a bound and
// in a journal file (journal.h) across restarts.
//
// The bound, per document: the newest `keepCount` changes are always kept,
// and older ones while they are younger than `keepMillis`, up to `maxCount`
// changes and `maxBytes` of document and patch text. The newest version,
// the document as it stands, is never dropped. The journal is rewritten
// from what is kept when it holds more than twice that.
//
// Shared by every request thread; `mu_` guards the entries and the journal
// and is held for a journal write. The change path records a change under
// the same lock as it stores and broadcasts it, before the broadcast, so the
// history lists a document's changes in the order the store took them and a
// client that hears of a change finds it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Reads the journal (see Journal::Open) and keeps what the bound allows
  // at `nowMillis`; rewrites the file when it was damaged, torn or beyond
  // its bound. Called once, at start, before anything else.
  void Open(std::int64_t nowMillis);

  // The version under which the history last knew the document of `key`,
  // when that document was `document`: the run before ended with it.
  std::optional<std::uint64_t> KnownVersion(std::string_view key,
                                            const json::Value& document) const;
  // The newest kept document of `key`; null when there is none.
  json::Value Latest(std::string_view key) const;

  // Adds the change of `key` from `before` to `after`, which the store now
  // holds under `version`, and appends it to the journal. A failed journal
  // write is logged (once until a write succeeds again); the change stays
  // in memory.
  void Add(std::string_view key, const json::Value& before, const json::Value& after,
           std::uint64_t version, By by, std::string client, std::int64_t timeMillis);

  // {"history":[...]} for `key`, newest first, each change as
  // {"by":...,"client":...,"patch":[...],"time":...,"version":"..."}.
  std::string Listing(std::string_view key) const;

  // The document of `key` at `version`; fails, saying why, for a version
  // that is no longer kept or that belongs to another document.
  Result<json::Value> DocumentAt(std::string_view key, std::uint64_t version) const;

  // The highest version kept of any document; 0 when none is.
  std::uint64_t NewestVersion() const;

  // How many changes of `key` are kept.
  std::size_t Count(std::string_view key) const;

 private:
  struct Kept {
    std::deque<Change> changes;  // oldest first
    std::size_t bytes = 0;
  };
  static std::size_t size(const Change& change);
  // Drops the oldest changes of `kept` that the bound lets go at `nowMillis`.
  void trim(Kept& kept, std::int64_t nowMillis) const;
  std::size_t keptCount() const;
  std::size_t keptBytes() const;
  // Rewrites the journal from what is kept; requires `mu_`.
  void rewriteJournal();
  void journalError(const Error& error);

  const Bound bound_;
  mutable std::mutex mu_;
  std::map<std::string, Kept, std::less<>> documents_;
  Journal journal_;
  std::size_t journalRecords_ = 0;  // records in the file
  std::size_t journalBytes_ = 0;
  bool journalFailing_ = false;
};

}  // namespace tarv::history
