// The asset files of the data folders (images by category, fonts, CSV): the
// listing of them, the streamed write of one, its removal.
//
// A file is written to a temporary file in its target folder (named with
// kTemporaryPrefix, which no listing shows), flushed, and renamed over the
// target, the folder flushed after: a reader sees the old file or the new
// one whole, never a part. The checks that a file's head can answer (name,
// extension, announced length, letter case, conditions) come before any of
// its body is taken; the body's type and length are checked as it arrives.
// Renames and removals happen one at a time under the library's lock, with
// the conditions checked again there, so of two writes of one name one
// wins whole, and a conditional one never replaces a file it has not seen.
//
// Made once at start; any thread may call any member. An Upload is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/content.h"
#include "platform/file.h"
#include "platform/folder_events.h"

namespace tarv::assets {

inline constexpr std::string_view kTemporaryPrefix = platform::kUnwatchedPrefix;

inline constexpr std::uint64_t kMaxImageBytes = 32 * 1024 * 1024;
// A stinger video: a few seconds of 1080p VP9 with its alpha.
inline constexpr std::uint64_t kMaxVideoBytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t kMaxFontBytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxCSVBytes = 4 * 1024 * 1024;

struct Kind {
  std::string id;  // as the pages name the folder: "imgs/team", "fonts", "csv"
  std::filesystem::path folder;
  std::vector<std::string> extensions;  // lower case, with the dot
  std::uint64_t maxBytes = 0;
  // Names may be "<folder>/<file>", one level deep (the stinger's frames),
  // beside the files of the folder itself.
  bool inFolders = false;
  std::string_view what;  // in messages: "images", "fonts", "CSV files"
  // Extensions whose files have a limit of their own (the stinger's videos).
  struct OwnLimit {
    std::string extension;  // lower case, with the dot
    std::uint64_t maxBytes = 0;
    std::string_view what;  // in messages: "videos"
  };
  std::vector<OwnLimit> ownLimits;
};

// Whether `name` of `kind` names a file in a subfolder.
bool InFolder(const Kind& kind, std::string_view name);

// The limit of a file `name` of `kind`: its extension's own, else the kind's.
Kind::OwnLimit LimitOf(const Kind& kind, std::string_view name);

struct Record {
  std::string kind;
  std::string name;  // relative to the kind's folder, "/" between folder and file
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the Unix epoch
  std::string etag;           // as the file mounts send it
  std::optional<PixelSize> pixels;
};

enum class Refusal {
  kNone,
  kName,          // a name rule
  kCase,          // another file's name differs only in letter case
  kType,          // an extension that the kind does not take, or bytes that do not fit it
  kTooLarge,      // over the kind's limit
  kDiskFull,      // the disk filled up
  kPrecondition,  // If-Match or If-None-Match does not hold
  kNotFound,
  kFailed,  // the file system failed otherwise
};

// What a write or removal came to: a refusal with its message, or the
// record of the file written (`replaced` when one was there before).
struct Outcome {
  Refusal refusal = Refusal::kNone;
  std::string message;
  Record record;
  bool replaced = false;
};

// A request's conditions, as their header values; nullopt when absent.
struct Conditions {
  std::optional<std::string> ifMatch;
  std::optional<std::string> ifNoneMatch;
};

class Library;

// One file being written. Destroyed before Finish, or after a refusal, it
// removes its temporary file (and a folder made for it, left empty).
class Upload {
 public:
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // Takes the next piece of the file; false once the file is refused (too
  // large, not of its extension's type, the disk full): Finish then says why.
  bool Write(std::string_view piece);
  // The file has ended: checks it whole and puts it in place.
  Outcome Finish();

 private:
  friend class Library;
  Upload(Library& library, const Kind& kind, std::string name, Conditions conditions);
  bool refuse(Refusal refusal, std::string message);
  bool checkType();
  bool typeRefused();

  Library& library_;
  const Kind& kind_;
  std::string name_;
  Conditions conditions_;
  Type expected_;
  Kind::OwnLimit limit_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::filesystem::path madeFolder_;  // a stinger folder made for this file
  platform::NewFile file_;
  std::uint64_t written_ = 0;
  std::string head_;  // the first kSniffBytes, until the type is known
  bool typeChecked_ = false;
  TextCheck text_;
  Outcome refused_;
  bool done_ = false;
};

class Library {
 public:
  // `changed` is called with a kind's id after each file of it is written
  // or removed, on the thread that did it, outside the lock.
  Library(std::vector<Kind> kinds, std::function<void(std::string_view kind)> changed);

  const std::vector<Kind>& kinds() const { return kinds_; }

  // Removes the temporary files that uploads cut off by a crash or a power
  // cut left behind; called at start, before any upload. Returns how many.
  std::size_t RemoveLeftovers();

  // The kind and the name that `path` (what follows "/api/assets/": "imgs/
  // team/a.png") names; nullopt when it begins with no kind.
  struct Named {
    const Kind* kind;
    std::string name;
  };
  std::optional<Named> Split(std::string_view path) const;

  // Every asset of every kind, by kind then name (the image listing's order).
  std::vector<Record> List();
  std::filesystem::path PathOf(const Kind& kind, std::string_view name) const;

  // Starts writing `name` of `kind`, whose length is `length` when the
  // request announces it. Returns nullptr when the head alone refuses it,
  // with `refused` saying why.
  std::unique_ptr<Upload> Begin(const Kind& kind, std::string_view name,
                                std::optional<std::uint64_t> length, Conditions conditions,
                                Outcome& refused);

  // Removes the file `name` of `kind`, and its stinger folder when that is
  // left empty.
  Outcome Remove(const Kind& kind, std::string_view name, const Conditions& conditions);

 private:
  friend class Upload;
  Outcome commit(Upload& upload);
  // Under mu_: why `name` of `kind` may not be written or removed now, with
  // `current` the record of the file there, if any.
  Outcome check(const Kind& kind, std::string_view name, const Conditions& conditions,
                std::optional<Record>& current);
  // The record of the file `name` of `kind`, if it is one; its pixel size
  // only with `pixels` (a check needs no more than its tag).
  std::optional<Record> recordOf(const Kind& kind, std::string name, bool pixels = true);

  std::vector<Kind> kinds_;
  std::function<void(std::string_view)> changed_;
  std::mutex mu_;  // held for each check-and-rename and each removal
  std::mutex sizesMu_;
  // Pixel sizes read before, by path text, for files that have not changed.
  struct KnownSize {
    std::string etag;
    std::optional<PixelSize> pixels;
  };
  std::map<std::string, KnownSize> sizes_;
};

}  // namespace tarv::assets
