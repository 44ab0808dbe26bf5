// The history's journal: one file under data/ that keeps the recent changes
// of every document across restarts.
//
// Format: JSON Lines. Each change is one line, a compact JSON object that
// ends with a line feed:
//   {"by":"put","client":"192.168.1.20","document":{...},"key":"state",
//    "patch":[...],"time":1765900000000,"version":"1765899999123456"}
// `document` is the whole document as that change left it, `patch` the JSON
// Patch from the version before, `time` Unix milliseconds and `version` the
// ETag's value. Lines are appended in the order the changes were made; a
// rewrite (compaction) writes the kept ones anew through "<file>.tmp".
//
// Reading keeps every line that holds a record. Unreadable bytes after the
// last record are the torn end of an append that a crash cut short: they
// are skipped. An unreadable line before a record is damage; see Journal::Open.
//
// `Journal` is used by one thread at a time (History holds its lock); the
// free functions are pure.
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
enum class By { kPut, kMergePatch, kJSONPatch, kAdd, kRevert, kLoad };

// "put", "merge-patch", "json-patch", "add", "revert", "load".
std::string_view ByName(By by);
std::optional<By> ByFromName(std::string_view name);

// A version written as the ETag's value: the whole text a decimal number.
std::optional<std::uint64_t> ParseVersion(std::string_view text);

// One change of one document, as the history keeps it. The JSON parts are
// kept as compact text: a version's document is parsed again only when a
// revert asks for it.
struct Change {
  std::uint64_t version = 0;
  std::int64_t time = 0;  // Unix milliseconds
  By by = By::kPut;
  std::string client;    // the name the client gave itself, or its address
  std::string patch;     // JSON Patch from the version before, compact
  std::string document;  // the document at this version, compact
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

  // Appends one record with one write. Not flushed to stable storage: the
  // documents' own files are, and at start a document that the journal
  // does not know in its last form is recorded anew (see History).
  Error Append(const Record& record);

  // Replaces the file with `records`, durably, through "<file>.tmp".
  Error Rewrite(const std::vector<Record>& records);

 private:
  std::filesystem::path file_;
};

// Journals larger than this are not read at all (they are set aside).
inline constexpr std::size_t kMaxJournalSize = 512 * 1024 * 1024;

}  // namespace tarv::history
