/*
 * Turns change records into lines of JSON and back, and keeps them in a file that grows by
 * appending and is now and then replaced whole. At start the file is read once, split at line
 * feeds and parsed line by line; a line that does not parse is counted and skipped, so one bad
 * line does not cost the rest. Replacement takes two calls in order: the new text goes to a
 * temporary file, then a commit adds the lines appended meanwhile and renames it into place.
 * Nothing here locks: History makes the appends and commits under its mutex, and its rewriting
 * thread writes the temporary file outside it.
 */
#include "history/journal.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/file.h"
#include "store/json_store.h"
#include "util/log.h"

namespace tarv::history {

namespace {

// Indexed by the value of By, in both directions, so the order must match the enumerators. The
// names are also stored in journals: a changed one makes older records unreadable.
constexpr std::string_view kByNames[] = {"put",    "merge-patch", "json-patch", "add",
                                         "revert", "load",        "action",     "server"};

void appendString(std::string& out, std::string_view text) {
  json::Write(json::Value(text), json::Style::kCompact, out);
}

// The pointer refers into `v` and lasts only as long as it does.
const std::string* stringMember(const json::Value& v, std::string_view name) {
  const json::Value* m = v.Find(name);
  return m != nullptr && m->IsString() ? &m->AsString() : nullptr;
}

// How deeply a record nests: a document of json::kMaxDepth levels as the
// record's "document" (one level down), and as the value of an operation
// in its "patch" (three levels down: the array, the operation, its value).
constexpr int kMaxRecordDepth = json::kMaxDepth + 3;

std::optional<Record> parseRecord(std::string_view line) {
  auto parsed = json::Read(line, json::Mode::kExactlyOne, kMaxRecordDepth);
  if (!parsed || !parsed.value().IsObject()) return std::nullopt;
  const json::Value& v = parsed.value();
  const std::string* key = stringMember(v, "key");
  const std::string* version = stringMember(v, "version");
  const std::string* by = stringMember(v, "by");
  const std::string* client = stringMember(v, "client");
  const json::Value* time = v.Find("time");
  const json::Value* patch = v.Find("patch");
  const json::Value* document = v.Find("document");
  if (key == nullptr || key->empty() || version == nullptr || by == nullptr || client == nullptr ||
      time == nullptr || !time->IsNumber() || patch == nullptr || !patch->IsArray()) {
    return std::nullopt;
  }
  const auto number = ParseVersion(*version);
  const auto made = ByFromName(*by);
  // Beyond 9e15, just under 2^53, a double no longer holds every whole number. The limit also
  // keeps the cast to 64 bits defined; 1.5 is refused because trunc gives 1.
  const double millis = time->AsDouble();
  if (!number || *number == 0 || !made || millis != std::trunc(millis) ||
      std::fabs(millis) > 9e15) {
    return std::nullopt;
  }
  Record record;
  record.key = *key;
  record.change.version = *number;
  record.change.time = static_cast<std::int64_t>(millis);
  record.change.by = *made;
  record.change.client = *client;
  // Written afresh in compact form, since EncodeRecord and the history listing paste this text in
  // as it is.
  if (json::Write(*patch, json::Style::kCompact, record.change.patch)) return std::nullopt;
  // A "document" of JSON null is present and kept as the text null; only a missing member leaves
  // the optional empty.
  if (document != nullptr) {
    record.change.document.emplace();
    if (json::Write(*document, json::Style::kCompact, *record.change.document)) {
      return std::nullopt;
    }
  }
  return record;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::string_view ByName(By by) { return kByNames[static_cast<int>(by)]; }

std::optional<By> ByFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kByNames); ++i) {
    if (kByNames[i] == name) return static_cast<By>(i);
  }
  return std::nullopt;
}

// The whole text must be digits that fit 64 bits: "12a" stops early and is refused, as are a sign,
// a space and an overflow. "0" passes here, but parseRecord refuses it.
std::optional<std::uint64_t> ParseVersion(std::string_view text) {
  std::uint64_t version = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return version;
}

// The patch and document go in verbatim, so they must already be compact JSON: a raw line feed
// inside would split the record in two.
std::string EncodeRecord(const Record& record) {
  const Change& c = record.change;
  std::string line;
  const std::size_t documentSize = c.document ? c.document->size() : 0;
  line.reserve(documentSize + c.patch.size() + c.client.size() + record.key.size() + 128);
  line += "{\"by\":";
  appendString(line, ByName(c.by));
  line += ",\"client\":";
  appendString(line, c.client);
  if (c.document) {
    line += ",\"document\":";
    line += *c.document;
  }
  line += ",\"key\":";
  appendString(line, record.key);
  line += ",\"patch\":";
  line += c.patch;
  line += ",\"time\":";
  line += std::to_string(c.time);
  line += ",\"version\":\"";
  line += std::to_string(c.version);
  line += "\"}\n";
  return line;
}

// Unreadable lines count as damage only once a good record follows them. Good, bad, good, bad
// gives damaged 1 and a torn tail, the trace of an append cut short.
JournalContent ReadJournal(std::string_view bytes) {
  JournalContent content;
  std::size_t unreadable = 0;  // since the last record
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and a last line without a line feed would be
    // read forever.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (blank(line)) continue;
    auto record = parseRecord(line);
    if (!record) {
      ++unreadable;
      continue;
    }
    content.damaged += unreadable;
    unreadable = 0;
    content.records.push_back(std::move(record).value());
  }
  content.tornTail = unreadable > 0;
  return content;
}

std::vector<Record> Journal::Open(bool& clean) {
  clean = true;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  auto bytes = platform::ReadFile(file_, kMaxJournalSize);
  if (!bytes) {
    std::error_code sizeError;
    const bool tooLarge = std::filesystem::file_size(file_, sizeError) > kMaxJournalSize;
    // file_size returns the largest value on failure, which looks too large, hence the check of
    // sizeError.
    if (tooLarge && !sizeError) {
      // Set aside whole; the history starts afresh.
      const std::filesystem::path kept = store::KeepAside(file_, nullptr);
      log::Event(
          "history journal too large to read; the file as it was is " +
          (kept.empty() ? std::string("kept beside it") : platform::PathText(kept.filename())));
      // Makes History write a new file at once.
      clean = false;
    } else {
      // Left as it is: what cannot be read now may be readable next time.
      log::Event("history journal not read: " + bytes.error().message());
    }
    return {};
  }
  const std::string& text = bytes.value();
  JournalContent content = ReadJournal(text);
  // A file that does not end in a whole line cannot take the next append.
  clean = content.damaged == 0 && !content.tornTail && (text.empty() || text.back() == '\n');
  // A torn tail alone keeps no copy; it only clears `clean`, and the rewrite that follows drops
  // it.
  if (content.damaged > 0) {
    const std::filesystem::path kept = store::KeepAside(file_, &text);
    log::Event(
        "history journal damaged: " + std::to_string(content.damaged) +
        " unreadable line(s) skipped, " + std::to_string(content.records.size()) +
        " change(s) kept; the file as it was is " +
        (kept.empty() ? std::string("kept beside it") : platform::PathText(kept.filename())));
  }
  return std::move(content.records);
}

Error Journal::Append(std::string_view line) { return platform::AppendFile(file_, line); }

// In the same folder as the journal, so that the rename stays within one file system.
std::filesystem::path Journal::replacement() const {
  std::filesystem::path temporary = file_;
  temporary += ".tmp";
  return temporary;
}

// Flushed to storage before any rename, so that the journal's name never points to text still
// unwritten. The journal itself is untouched.
Error Journal::WriteReplacement(std::string_view text) const {
  return platform::WriteFile(replacement(), text, platform::Flush::kToStorage);
}

// `tail` holds the lines that went to the old file during the rewrite; without them the rename
// would lose those changes. If adding them or renaming fails, the old journal stays in place.
Error Journal::CommitReplacement(std::string_view tail) {
  const std::filesystem::path temporary = replacement();
  if (!tail.empty()) {
    if (Error e = platform::AppendFile(temporary, tail)) return e;
  }
  if (Error e = platform::Rename(temporary, file_)) return e;
  // Syncing the folder makes the rename itself durable; a bare file name has an empty parent,
  // meaning the current folder.
  const std::filesystem::path folder = file_.parent_path();
  return platform::SyncDirectory(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace tarv::history
