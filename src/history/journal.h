// The history's journal: one file under data/ that keeps the recent changes
// of every document across restarts.
//
// Format: JSON Lines. Each change is one line, a compact JSON object that
// ends with a line feed:
//   {"by":"put","client":"192.168.1.20","document":{...},"key":"state",
//    "patch":[...],"time":1765900000000,"version":"1765899999123456"}
// `patch` is the JSON Patch from the version before, `time` Unix
// milliseconds and `version` the ETag's value. `document`, the whole
// document as that change left it, is in some records only: a rewrite
// (compaction) puts it in the newest record of each document, and the
// records after that one hold their patches alone, so that a big document
// costs its changes' size per change, not its own. Lines are appended in the
// order the changes were made; a rewrite writes the kept ones anew through
// "<file>.tmp". Files where every record holds its document read as well.
//
// Reading keeps every line that holds a record. Unreadable bytes after the
// last record are the torn end of an append that a crash cut short: they
// are skipped. An unreadable line before a record is damage; see Journal::Open.
//
// `Journal` holds only the file's name: Append and CommitReplacement are
// called under History's lock, WriteReplacement from its rewriting thread
// (it writes "<file>.tmp" alone). The free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tarv::history {

// What made a change.
// What made a change: a request to a document route (put, merge-patch,
// json-patch, add, revert), a show file loaded, a one-request action of the
// show (a scene, a timer, ...), or the server itself on its own clock.
enum class By { kPut, kMergePatch, kJSONPatch, kAdd, kRevert, kLoad, kAction, kServer };

// "put", "merge-patch", "json-patch", "add", "revert", "load", "action",
// "server".
std::string_view ByName(By by);
std::optional<By> ByFromName(std::string_view name);

// A version written as the ETag's value: the whole text a decimal number.
std::optional<std::uint64_t> ParseVersion(std::string_view text);

// One change of one document, as the journal holds it. The JSON parts are
// compact text.
struct Change {
  std::uint64_t version = 0;
  std::int64_t time = 0;  // Unix milliseconds
  By by = By::kPut;
  std::string client;                   // the name the client gave itself, or its address
  std::string patch;                    // JSON Patch from the version before
  std::optional<std::string> document;  // the document at this version, in some records
};

struct Record {
  std::string key;  // the document's store key
  Change change;
};

// The journal line of `record`, line feed included.
std::string EncodeRecord(const Record& record);

// What the bytes of a journal hold.
struct JournalContent {
  std::vector<Record> records;  // in file order
  std::size_t damaged = 0;      // unreadable lines with a record after them
  bool tornTail = false;        // unreadable bytes after the last record
};
JournalContent ReadJournal(std::string_view bytes);

class Journal {
 public:
  explicit Journal(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

  // The records of the file; none when there is no file. A file with damage
  // in the middle is copied aside as "<name>.unreadable-YYYYMMDD-HHMMSS",
  // like an unreadable document file, and one event-log line says how many
  // records were kept; the caller then rewrites the journal from what it
  // keeps. A torn tail is dropped without a word. A file too large to read
  // is set aside whole; one that cannot be read for another reason is left
  // alone, and logged. `clean` tells whether the file can be appended to as
  // it is.
  std::vector<Record> Open(bool& clean);

  // Appends one record's line (EncodeRecord) with one write. Not flushed to
  // stable storage: the documents' own files are, and at start a document
  // that the journal does not know in its last form is recorded anew (see
  // History).
  Error Append(std::string_view line);

  // A rewrite in two steps, so that the long one need not block appends:
  // WriteReplacement writes `text` to "<file>.tmp", flushed to stable
  // storage; CommitReplacement appends `tail` (the lines appended to the
  // file meanwhile) to it and moves it over the file.
  Error WriteReplacement(std::string_view text) const;
  Error CommitReplacement(std::string_view tail);

 private:
  std::filesystem::path replacement() const;

  std::filesystem::path file_;
};

// Journals larger than this are not read at all (they are set aside).
inline constexpr std::size_t kMaxJournalSize = 512 * 1024 * 1024;

}  // namespace tarv::history
