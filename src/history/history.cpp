#include "history/history.h"

#include <algorithm>
#include <utility>

#include "json/patch.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/memory.h"
#include "util/log.h"

namespace tarv::history {

namespace {

std::string compactText(const json::Value& v) {
  std::string text;
  // A document that JSON cannot hold never reaches the store: its PUT or
  // patch answer has failed before. Kept as null, should one come.
  if (json::Write(v, json::Style::kCompact, text)) return "null";
  return text;
}

std::string jsonString(std::string_view text) {
  std::string out;
  json::Write(json::Value(text), json::Style::kCompact, out);
  return out;
}

// `document` with the change whose patch is `patchText` undone.
Result<json::Value> undo(json::Value document, std::string_view patchText) {
  auto patch = json::Read(patchText, json::Mode::kExactlyOne);
  if (!patch) return Error::Wrap("its patch", patch.error());
  auto inverse = json::Invert(patch.value());
  if (!inverse) return inverse.error();
  json::PatchOutcome undone = json::ApplyPatch(std::move(document), inverse.value());
  if (undone.status != json::PatchOutcome::kApplied) return Error::New(undone.message);
  return std::move(undone.value);
}

// Applies the patch text of a journal record to `document`; false, with
// `document` lost, when it does not apply.
bool applyRecordPatch(json::Value& document, std::string_view patchText) {
  auto patch = json::Read(patchText, json::Mode::kExactlyOne);
  if (!patch) return false;
  json::PatchOutcome applied = json::ApplyPatch(std::move(document), patch.value());
  if (applied.status != json::PatchOutcome::kApplied) return false;
  document = std::move(applied.value);
  return true;
}

// The document of the key of `records[from]` (which holds it) after the
// records of that key before `to`, which all apply.
json::Value rebuild(const std::vector<Record>& records, std::size_t from, std::size_t to) {
  const std::string& key = records[from].key;
  auto parsed = json::Read(*records[from].change.document, json::Mode::kExactlyOne);
  json::Value document = parsed ? std::move(parsed).value() : json::Value();
  for (std::size_t i = from + 1; i < to; ++i) {
    if (records[i].key == key) applyRecordPatch(document, records[i].change.patch);
  }
  return document;
}

}  // namespace

History::History(std::filesystem::path journalFile, Bound bound)
    : bound_(bound), journal_(std::move(journalFile)), rewriteThread_([this] { rewriter(); }) {}

History::~History() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  rewriteThread_.join();
}

std::size_t History::size(const Entry& entry) { return entry.patch->size() + entry.client.size(); }

void History::trim(Kept& kept, std::int64_t nowMillis) const {
  auto& changes = kept.changes;
  while (changes.size() > 1) {
    const bool beyondBound = changes.size() > bound_.maxCount || kept.bytes > bound_.maxBytes;
    const bool old =
        changes.size() > bound_.keepCount && changes.front().time < nowMillis - bound_.keepMillis;
    if (!beyondBound && !old) break;
    kept.bytes -= size(changes.front());
    changes.pop_front();
  }
}

void History::keep(std::string_view key, Entry entry, json::Document latest,
                   std::int64_t nowMillis) {
  auto it = documents_.find(key);
  if (it == documents_.end()) it = documents_.emplace(std::string(key), Kept()).first;
  Kept& kept = it->second;
  kept.bytes += size(entry);
  kept.changes.push_back(std::move(entry));
  kept.latest = std::move(latest);
  trim(kept, nowMillis);
}

std::size_t History::keptCount() const {
  std::size_t n = 0;
  for (const auto& [key, kept] : documents_) n += kept.changes.size();
  return n;
}

std::size_t History::keptBytes() const {
  std::size_t n = 0;
  for (const auto& [key, kept] : documents_) n += kept.bytes;
  return n;
}

void History::Open(std::int64_t nowMillis) {
  std::lock_guard lock(mu_);
  bool clean = true;
  std::vector<Record> records = journal_.Open(clean);
  const std::size_t read = records.size();
  // Each document's newest version: from the last record that holds its
  // document, the records after it applying their patches in turn. The
  // records before it are kept as they are; their versions are rebuilt by
  // undoing, when asked for.
  std::map<std::string, std::size_t, std::less<>> anchor;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].change.document) anchor[records[i].key] = i;
  }
  for (const auto& [key, at] : anchor) anchored_.emplace(key);
  std::map<std::string, json::Value, std::less<>> current;
  std::size_t unusable = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& record = records[i];
    const auto a = anchor.find(record.key);
    bool usable = a != anchor.end() && i <= a->second;
    if (a != anchor.end() && i == a->second) {
      auto parsed = json::Read(*record.change.document, json::Mode::kExactlyOne);
      usable = parsed.ok();
      if (usable) current[record.key] = std::move(parsed).value();
    } else if (a != anchor.end() && i > a->second) {
      json::Value& document = current[record.key];
      usable = applyRecordPatch(document, record.change.patch);
      if (!usable) {
        // Nothing after a patch that does not fit can be had either. The
        // document went with the failed patch: made again, which is rare.
        document = rebuild(records, a->second, i);
        anchor.erase(a);
      }
    }
    if (!usable) {
      ++unusable;
      continue;
    }
    // The patch is copied, not moved: a rebuild may read it again.
    Entry entry{record.change.version, record.change.time, record.change.by,
                std::move(record.change.client),
                std::make_shared<const std::string>(record.change.patch)};
    keep(record.key, std::move(entry), nullptr, nowMillis);
  }
  for (auto& [key, document] : current) {
    const auto it = documents_.find(key);
    if (it != documents_.end()) it->second.latest = json::MakeDocument(std::move(document));
  }
  if (unusable > 0) {
    log::Event("history journal: " + std::to_string(unusable) +
               " change(s) left out, as their versions could not be rebuilt");
  }
  journalRecords_ = read;
  journalBytes_ = rewrittenBytes_ = 0;
  if (!clean || unusable > 0 || keptCount() < read) rewriteNow();
}

std::optional<std::uint64_t> History::KnownVersion(std::string_view key,
                                                   const json::Value& document) const {
  std::lock_guard lock(mu_);
  const auto it = documents_.find(key);
  if (it == documents_.end() || it->second.changes.empty() || !it->second.latest) {
    return std::nullopt;
  }
  if (!(*it->second.latest == document)) return std::nullopt;
  return it->second.changes.back().version;
}

json::Value History::Latest(std::string_view key) const {
  json::Document latest;
  {
    std::lock_guard lock(mu_);
    const auto it = documents_.find(key);
    if (it == documents_.end()) return {};
    latest = it->second.latest;
  }
  return latest ? *latest : json::Value();
}

void History::Add(std::string_view key, const json::Value& before, json::Document after,
                  std::uint64_t version, By by, std::string client, std::int64_t timeMillis) {
  Record record{std::string(key),
                {version, timeMillis, by, std::move(client),
                 compactText(json::Diff(before, *after)), std::nullopt}};
  std::string line = EncodeRecord(record);
  // Kept for long: without the spare room that writing it left.
  record.change.patch.shrink_to_fit();
  Entry entry{version, timeMillis, by, std::move(record.change.client),
              std::make_shared<const std::string>(std::move(record.change.patch))};

  std::unique_lock lock(mu_);
  const bool anchored = anchored_.contains(key);
  if (!anchored) {
    // The first record of this document in the file: it holds the document
    // too. Encoded outside the lock; only the change path adds, under the
    // change lock, so no other record of `key` comes meanwhile.
    lock.unlock();
    record.change.client = entry.client;
    record.change.patch = *entry.patch;
    record.change.document = compactText(*after);
    line = EncodeRecord(record);
    lock.lock();
  }
  const Error appended = journal_.Append(line);
  keep(key, std::move(entry), std::move(after), timeMillis);
  if (appended) {
    // The file misses this change: the next record starts again from a
    // whole document.
    if (const auto it = anchored_.find(key); it != anchored_.end()) anchored_.erase(it);
    journalError(appended);
    return;
  }
  if (!anchored) anchored_.emplace(key);
  journalFailing_ = false;
  ++journalRecords_;
  journalBytes_ += line.size();
  if (rewriting_) {
    appendedMeanwhile_ += line;
    ++recordsMeanwhile_;
    return;
  }
  if (journalRecords_ > 2 * keptCount() + 64 || journalBytes_ > 2 * rewrittenBytes_ + (1 << 20)) {
    rewriteDue_ = true;
    wake_.notify_one();
  }
}

std::string History::journalText(const Snapshot& snapshot, std::size_t& records) {
  struct Line {
    std::uint64_t version;
    std::string text;
  };
  std::vector<Line> lines;
  for (const auto& [key, kept] : snapshot.documents) {
    for (std::size_t i = 0; i < kept.changes.size(); ++i) {
      const Entry& e = kept.changes[i];
      Record record{key, {e.version, e.time, e.by, e.client, *e.patch, std::nullopt}};
      // The newest record of each document holds the document: the start
      // rebuilds from it.
      if (i + 1 == kept.changes.size() && kept.latest) {
        record.change.document = compactText(*kept.latest);
      }
      lines.push_back({e.version, EncodeRecord(record)});
    }
  }
  // Versions are handed out in the order changes are made, whichever the
  // document: the file stays in that order.
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return a.version < b.version; });
  // Joined into a text of the exact size, each line freed once copied: the
  // rewrite holds about twice the journal's text at most, not four times.
  std::size_t size = 0;
  for (const Line& line : lines) size += line.text.size();
  std::string text;
  text.reserve(size);
  for (Line& line : lines) {
    text += line.text;
    line.text = {};
  }
  records = lines.size();
  return text;
}

void History::rewriteNow() {
  Snapshot snapshot;
  for (const auto& [key, kept] : documents_) snapshot.documents.emplace_back(key, kept);
  std::size_t records = 0;
  const std::string text = journalText(snapshot, records);
  Error e = journal_.WriteReplacement(text);
  if (!e) e = journal_.CommitReplacement({});
  if (e) {
    journalError(e);
    return;
  }
  journalRecords_ = records;
  journalBytes_ = rewrittenBytes_ = text.size();
  anchored_.clear();
  for (const auto& [key, kept] : snapshot.documents) anchored_.emplace(key);
}

void History::rewriter() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || rewriteDue_; });
    // A rewrite that is due is still made at the end, so that the file
    // left behind stays within its bound.
    if (!rewriteDue_) return;
    rewriteDue_ = false;
    Snapshot snapshot;
    for (const auto& [key, kept] : documents_) snapshot.documents.emplace_back(key, kept);
    rewriting_ = true;
    appendedMeanwhile_.clear();
    recordsMeanwhile_ = 0;
    lock.unlock();

    std::size_t records = 0;
    std::string text = journalText(snapshot, records);
    Error e = journal_.WriteReplacement(text);

    lock.lock();
    rewriting_ = false;
    if (!e) e = journal_.CommitReplacement(appendedMeanwhile_);
    if (e) {
      journalError(e);
    } else {
      for (const auto& [key, kept] : snapshot.documents) anchored_.emplace(key);
      journalRecords_ = records + recordsMeanwhile_;
      rewrittenBytes_ = text.size();
      journalBytes_ = text.size() + appendedMeanwhile_.size();
    }
    appendedMeanwhile_ = {};
    text = {};
    snapshot = {};
    wake_.notify_all();
    // What the old entries and the text held goes back to the system.
    platform::ReturnFreeMemory();
  }
}

void History::AwaitRewrite() const {
  std::unique_lock lock(mu_);
  wake_.wait(lock, [this] { return stopping_ || (!rewriteDue_ && !rewriting_); });
}

void History::journalError(const Error& error) {
  if (journalFailing_) return;
  journalFailing_ = true;
  log::Event("history journal error: " + error.message());
}

std::string History::Listing(std::string_view key) const {
  std::string out = "{\"history\":[";
  std::lock_guard lock(mu_);
  const auto it = documents_.find(key);
  if (it != documents_.end()) {
    bool first = true;
    for (auto c = it->second.changes.rbegin(); c != it->second.changes.rend(); ++c) {
      if (!first) out += ',';
      first = false;
      out += "{\"by\":";
      out += jsonString(ByName(c->by));
      out += ",\"client\":";
      out += jsonString(c->client);
      out += ",\"patch\":";
      out += *c->patch;
      out += ",\"time\":";
      out += std::to_string(c->time);
      out += ",\"version\":\"";
      out += std::to_string(c->version);
      out += "\"}";
    }
  }
  out += "]}";
  return out;
}

Result<json::Value> History::DocumentAt(std::string_view key, std::uint64_t version) const {
  json::Document latest;
  std::vector<std::shared_ptr<const std::string>> newer;  // newest first
  bool found = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, kept] : documents_) {
      const auto at = std::find_if(kept.changes.begin(), kept.changes.end(),
                                   [&](const Entry& e) { return e.version == version; });
      if (at == kept.changes.end()) continue;
      if (name != key) {
        return Error::New("version " + std::to_string(version) + " is a version of " + name +
                          ", not of " + std::string(key));
      }
      for (auto e = kept.changes.rbegin(); e.base() != at + 1; ++e) newer.push_back(e->patch);
      latest = kept.latest;
      found = latest != nullptr;
      break;
    }
  }
  if (!found) {
    return Error::New("version " + std::to_string(version) + " of " + std::string(key) +
                      " is not kept");
  }
  json::Value document = *latest;
  for (const auto& patch : newer) {
    auto undone = undo(std::move(document), *patch);
    if (!undone) {
      return Error::Wrap(
          "version " + std::to_string(version) + " of " + std::string(key) + " cannot be rebuilt",
          undone.error());
    }
    document = std::move(undone).value();
  }
  return document;
}

std::uint64_t History::NewestVersion() const {
  std::lock_guard lock(mu_);
  std::uint64_t newest = 0;
  for (const auto& [key, kept] : documents_) {
    if (!kept.changes.empty()) newest = std::max(newest, kept.changes.back().version);
  }
  return newest;
}

std::size_t History::Count(std::string_view key) const {
  std::lock_guard lock(mu_);
  const auto it = documents_.find(key);
  return it == documents_.end() ? 0 : it->second.changes.size();
}

std::size_t History::Bytes() const {
  std::lock_guard lock(mu_);
  return keptBytes();
}

}  // namespace tarv::history
