#include "history/history.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "json/patch.h"
#include "json/reader.h"
#include "json/writer.h"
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

}  // namespace

History::History(std::filesystem::path journalFile, Bound bound)
    : bound_(bound), journal_(std::move(journalFile)) {}

std::size_t History::size(const Change& change) {
  return change.document.size() + change.patch.size() + change.client.size();
}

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
  for (Record& record : records) {
    Kept& kept = documents_[record.key];
    kept.bytes += size(record.change);
    kept.changes.push_back(std::move(record.change));
    trim(kept, nowMillis);
  }
  journalRecords_ = read;
  journalBytes_ = keptBytes();
  if (!clean || keptCount() < read) rewriteJournal();
}

std::optional<std::uint64_t> History::KnownVersion(std::string_view key,
                                                   const json::Value& document) const {
  std::lock_guard lock(mu_);
  const auto it = documents_.find(key);
  if (it == documents_.end() || it->second.changes.empty()) return std::nullopt;
  const Change& newest = it->second.changes.back();
  if (newest.document != compactText(document)) return std::nullopt;
  return newest.version;
}

json::Value History::Latest(std::string_view key) const {
  std::string text;
  {
    std::lock_guard lock(mu_);
    const auto it = documents_.find(key);
    if (it == documents_.end() || it->second.changes.empty()) return {};
    text = it->second.changes.back().document;
  }
  auto value = json::Read(text, json::Mode::kExactlyOne);
  return value ? std::move(value).value() : json::Value();
}

void History::Add(std::string_view key, const json::Value& before, const json::Value& after,
                  std::uint64_t version, By by, std::string client, std::int64_t timeMillis) {
  Change change;
  change.version = version;
  change.time = timeMillis;
  change.by = by;
  change.client = std::move(client);
  change.patch = compactText(json::Diff(before, after));
  change.document = compactText(after);
  Record record{std::string(key), std::move(change)};

  std::lock_guard lock(mu_);
  const Error appended = journal_.Append(record);
  const std::size_t bytes = size(record.change);
  Kept& kept = documents_[record.key];
  kept.bytes += bytes;
  kept.changes.push_back(std::move(record.change));
  trim(kept, timeMillis);
  if (appended) {
    journalError(appended);
    return;
  }
  journalFailing_ = false;
  ++journalRecords_;
  journalBytes_ += bytes;
  if (journalRecords_ > 2 * keptCount() + 64 || journalBytes_ > 2 * keptBytes() + (1 << 20)) {
    rewriteJournal();
  }
}

void History::rewriteJournal() {
  std::vector<Record> records;
  for (const auto& [key, kept] : documents_) {
    for (const Change& change : kept.changes) records.push_back({key, change});
  }
  // Versions are handed out in the order changes are made, whichever the
  // document: the file stays in that order.
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.change.version < b.change.version; });
  if (Error e = journal_.Rewrite(records)) {
    journalError(e);
    return;
  }
  journalRecords_ = records.size();
  journalBytes_ = keptBytes();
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
      out += c->patch;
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
  std::string text;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, kept] : documents_) {
      const auto found = std::find_if(kept.changes.begin(), kept.changes.end(),
                                      [&](const Change& c) { return c.version == version; });
      if (found == kept.changes.end()) continue;
      if (name != key) {
        return Error::New("version " + std::to_string(version) + " is a version of " + name +
                          ", not of " + std::string(key));
      }
      text = found->document;
      break;
    }
  }
  if (text.empty()) {
    return Error::New("version " + std::to_string(version) + " of " + std::string(key) +
                      " is not kept");
  }
  auto value = json::Read(text, json::Mode::kExactlyOne);
  if (!value) return Error::Wrap("the kept document", value.error());
  return value;
}

std::uint64_t History::NewestVersion() const {
  std::lock_guard lock(mu_);
  std::uint64_t newest = 0;
  for (const auto& [key, kept] : documents_) {
    for (const Change& change : kept.changes) newest = std::max(newest, change.version);
  }
  return newest;
}

std::size_t History::Count(std::string_view key) const {
  std::lock_guard lock(mu_);
  const auto it = documents_.find(key);
  return it == documents_.end() ? 0 : it->second.changes.size();
}

}  // namespace tarv::history
