/*
 * Stores asset files in one folder per kind and takes uploads in stages. Begin vets name,
 * extension, announced length and preconditions, then opens a temporary file beside the target;
 * Write streams pieces into it, checking size and content; Finish closes it and calls commit,
 * which repeats the preconditions and renames it into place. Refusals travel back as an Outcome,
 * and an Upload destroyed before its rename deletes its temporary file. mu_ makes check and change
 * one step in commit and Remove, sizesMu_ guards the pixel size cache, and where both are held mu_
 * comes first.
 */
#include "assets/library.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "assets/names.h"
#include "http/file_rules.h"
#include "util/lower_case.h"

namespace tarv::assets {

namespace fs = std::filesystem;

namespace {

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string megabytes(std::uint64_t bytes) {
  // Rounds to the nearest tenth by adding half a megabyte before dividing: 1572864 bytes give 15
  // tenths, "1.5 MB", and 2097152 give 20, shown as "2 MB".
  const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " MB";
}

Outcome refusal(Refusal reason, std::string message) {
  Outcome outcome;
  outcome.refusal = reason;
  outcome.message = std::move(message);
  return outcome;
}

Outcome tooLarge(const Kind::OwnLimit& limit) {
  return refusal(Refusal::kTooLarge, "The file is too large: " + std::string(limit.what) +
                                         " may be at most " + megabytes(limit.maxBytes) + ".");
}

std::string extensionList(const Kind& kind) {
  std::string list;
  for (const auto& extension : kind.extensions) {
    if (!list.empty()) list += ' ';
    list += extension;
  }
  return list;
}

// The names of the entries of `folder` (not following links): its folders
// when `folders`, else its regular files; hidden names are left out.
std::vector<std::string> entriesOf(const fs::path& folder, bool folders) {
  // A missing or unreadable folder gives an empty list, and an error midway ends the list early;
  // the caller is not told.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statusError;
    // The status is that of the entry itself, so a symbolic link counts neither as a folder nor as
    // a file.
    const fs::file_status status = it->symlink_status(statusError);
    if (statusError) continue;
    if (folders ? !fs::is_directory(status) : !fs::is_regular_file(status)) continue;
    std::string name = platform::PathText(it->path().filename());
    if (name.empty() || name.front() == '.') continue;
    names.push_back(std::move(name));
  }
  return names;
}

// The entry of `names` that differs from `name` only in letter case, if any.
std::optional<std::string> caseTwin(const std::vector<std::string>& names, std::string_view name) {
  const std::string key = CaseKey(name);
  for (const auto& other : names) {
    // An exact match is no twin, so a file can be replaced under its own name: with "Logo.png"
    // present, "Logo.png" passes and "logo.png" finds it.
    if (other != name && CaseKey(other) == key) return other;
  }
  return std::nullopt;
}

Outcome caseRefusal(std::string_view existing) {
  return refusal(Refusal::kCase, quoted(existing) +
                                     " is there already: names that differ only in letter case "
                                     "are one file on Windows and macOS.");
}

// The file name of a new temporary file.
std::string temporaryName() {
  // One generator per thread needs no lock. Its 64 bits fill the 16 hex digits, four bits each.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kTemporaryPrefix);
  std::uint64_t bits = random();
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xF];
  return name + ".part";
}

bool hasExtension(const Kind& kind, std::string_view name) {
  const std::string extension = ExtensionOf(name);
  return std::find(kind.extensions.begin(), kind.extensions.end(), extension) !=
         kind.extensions.end();
}

}  // namespace

// False for a name with a slash when the kind takes no folders; NameProblem is then told to judge
// it as a plain name.
bool InFolder(const Kind& kind, std::string_view name) {
  return kind.inFolders && name.find('/') != std::string_view::npos;
}

// The first own limit for the extension wins; without one, the kind's general limit and wording
// apply.
Kind::OwnLimit LimitOf(const Kind& kind, std::string_view name) {
  const std::string extension = ExtensionOf(name);
  for (const auto& own : kind.ownLimits) {
    if (own.extension == extension) return own;
  }
  return {extension, kind.maxBytes, kind.what};
}

Library::Library(std::vector<Kind> kinds, std::function<void(std::string_view)> changed)
    : kinds_(std::move(kinds)), changed_(std::move(changed)) {}

// Goes by the name prefix alone and cannot tell a leftover from the file of a running upload, so
// it must run while no upload is open.
std::size_t Library::RemoveLeftovers() {
  std::size_t removed = 0;
  auto sweep = [&removed](const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!platform::PathText(it->path().filename()).starts_with(kTemporaryPrefix)) continue;
      std::error_code removeError;
      if (fs::remove(it->path(), removeError)) ++removed;
    }
  };
  for (const auto& kind : kinds_) {
    sweep(kind.folder);
    if (!kind.inFolders) continue;
    for (const auto& folder : entriesOf(kind.folder, true)) {
      sweep(kind.folder / platform::PathFromText(folder));
    }
  }
  return removed;
}

std::optional<Library::Named> Library::Split(std::string_view path) const {
  const Kind* best = nullptr;
  for (const auto& kind : kinds_) {
    // The longest matching id wins: with ids "a" and "a/b", the path "a/b/c.png" gives kind "a/b"
    // and name "c.png". The size test comes first because it keeps the index of the slash in
    // range.
    if (path.size() > kind.id.size() && path.starts_with(kind.id) && path[kind.id.size()] == '/' &&
        (best == nullptr || kind.id.size() > best->id.size())) {
      best = &kind;
    }
  }
  if (best == nullptr) return std::nullopt;
  // The result points into kinds_, and the name may be empty, as for "a/".
  return Named{best, std::string(path.substr(best->id.size() + 1))};
}

fs::path Library::PathOf(const Kind& kind, std::string_view name) const {
  return kind.folder / platform::PathFromText(name);
}

std::vector<Record> Library::List() {
  std::vector<Record> records;
  for (const auto& kind : kinds_) {
    std::vector<std::string> names;
    for (auto& name : entriesOf(kind.folder, false)) {
      if (hasExtension(kind, name)) names.push_back(std::move(name));
    }
    if (kind.inFolders) {
      for (const auto& folder : entriesOf(kind.folder, true)) {
        for (const auto& name : entriesOf(kind.folder / platform::PathFromText(folder), false)) {
          if (hasExtension(kind, name)) names.push_back(folder + "/" + name);
        }
      }
    }
    // Sorted as the image listing sorts.
    text::SortByLowerCase(names);
    for (auto& name : names) {
      // mu_ is not held here, so a file can vanish after its folder was read; it is then left out.
      if (auto record = recordOf(kind, std::move(name))) records.push_back(std::move(*record));
    }
  }
  // Sizes of files that are gone are forgotten.
  std::unordered_set<std::string_view> listed;
  // The set holds views into the records, which must stay unchanged until the erase is done. A
  // file stored meanwhile may lose its cache entry, which costs one more measurement.
  for (const auto& record : records) listed.insert(record.etag);
  std::lock_guard lock(sizesMu_);
  std::erase_if(sizes_,
                [&listed](const auto& entry) { return !listed.contains(entry.second.etag); });
  return records;
}

// Everything is read through one open file, so size, time, tag and pixels belong together even if
// a rename replaces the path meanwhile. Without `pixels` the image header is not read, which is
// enough for callers that compare tags.
std::optional<Record> Library::recordOf(const Kind& kind, std::string name, bool pixels) {
  const fs::path path = PathOf(kind, name);
  platform::OpenFailure failure{};
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path, failure);
  if (!file.IsOpen()) return std::nullopt;
  const auto status = file.Status();
  if (!status || !status.value().regular) return std::nullopt;
  Record record;
  record.kind = kind.id;
  record.name = std::move(name);
  record.size = status.value().size;
  record.modified = status.value().modified;
  record.etag =
      http::EntityTag(status.value().modified, status.value().size, status.value().version);
  if (!pixels) return record;
  const std::string key = platform::PathText(path);
  {
    // The lock is dropped while the header is read, so a slow disk does not hold up other threads.
    // Two threads may then measure the same file and both store the result.
    std::lock_guard lock(sizesMu_);
    if (auto it = sizes_.find(key); it != sizes_.end() && it->second.etag == record.etag) {
      record.pixels = it->second.pixels;
      return record;
    }
  }
  record.pixels = ImageSize(
      TypeOfExtension(ExtensionOf(record.name)),
      [&file](std::uint64_t offset, char* data, std::size_t size) -> std::optional<std::size_t> {
        auto got = file.ReadAt(offset, data, size);
        if (!got) return std::nullopt;
        return got.value();
      });
  std::lock_guard lock(sizesMu_);
  // A missing size is stored too, so a font or a damaged image is not read again until its tag
  // changes.
  sizes_[key] = {record.etag, record.pixels};
  return record;
}

// The caller holds mu_. `current` receives the existing file, if any, before the conditions are
// tested, and commit uses it to tell a replacement from a new file.
Outcome Library::check(const Kind& kind, std::string_view name, const Conditions& conditions,
                       std::optional<Record>& current) {
  fs::path folder = kind.folder;
  std::string_view file = name;
  // For "icons/a.png", "icons" is compared with the kind's folders and "a.png" with the files
  // inside it. A folder that does not exist yet lists as empty and so has no twin.
  if (const std::size_t slash = name.find('/'); slash != std::string_view::npos) {
    const std::string_view sub = name.substr(0, slash);
    if (auto twin = caseTwin(entriesOf(kind.folder, true), sub)) return caseRefusal(*twin);
    folder /= platform::PathFromText(sub);
    file = name.substr(slash + 1);
  }
  if (auto twin = caseTwin(entriesOf(folder, false), file)) return caseRefusal(*twin);
  current = recordOf(kind, std::string(name), false);
  if (conditions.ifNoneMatch && current &&
      http::EntityTagListMatches(*conditions.ifNoneMatch, current->etag, false)) {
    return refusal(Refusal::kPrecondition,
                   quoted(name) + " is there already, and the request asked not to replace it.");
  }
  // A missing file fails this condition too, so an edit does not bring back a file that was
  // removed.
  if (conditions.ifMatch &&
      (!current || !http::EntityTagListMatches(*conditions.ifMatch, current->etag, true))) {
    return refusal(Refusal::kPrecondition,
                   quoted(name) + " has changed or gone since it was read: nothing was changed.");
  }
  return {};
}

std::unique_ptr<Upload> Library::Begin(const Kind& kind, std::string_view name,
                                       std::optional<std::uint64_t> length, Conditions conditions,
                                       Outcome& refused) {
  // Comes first, before the name is used in any path.
  if (std::string problem = NameProblem(name, InFolder(kind, name)); !problem.empty()) {
    refused = refusal(Refusal::kName, "This name cannot be used: " + problem + ".");
    return nullptr;
  }
  if (!hasExtension(kind, name)) {
    const std::string extension = ExtensionOf(name);
    refused = refusal(Refusal::kType,
                      "Only " + extensionList(kind) + " files are taken here, not " +
                          (extension.empty() ? "a name without an extension" : extension) + ".");
    return nullptr;
  }
  // A request without a length passes here; Write counts the bytes in either case.
  if (const Kind::OwnLimit limit = LimitOf(kind, name); length && *length > limit.maxBytes) {
    refused = tooLarge(limit);
    return nullptr;
  }
  {
    std::optional<Record> current;
    std::lock_guard lock(mu_);
    // Refuses early, before the body is sent. The lock ends with this block and the answer can go
    // stale, so commit checks again.
    refused = check(kind, name, conditions, current);
    if (refused.refusal != Refusal::kNone) return nullptr;
  }
  // From here on a null return destroys the upload, and its destructor undoes what was made so
  // far.
  std::unique_ptr<Upload> upload(new Upload(*this, kind, std::string(name), std::move(conditions)));
  const fs::path folder = upload->target_.parent_path();
  if (InFolder(kind, name)) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      if (Error e = platform::MakeDirectories(folder)) {
        refused = refusal(Refusal::kFailed, "The folder could not be made: " + e.message());
        return nullptr;
      }
      // Set only after this upload made the folder, so that the destructor leaves folders alone
      // that were there before.
      upload->madeFolder_ = folder;
    }
  }
  // The same folder as the target keeps the later rename within one file system.
  upload->temporary_ = folder / temporaryName();
  auto file = platform::NewFile::Create(upload->temporary_);
  if (!file) {
    refused = refusal(Refusal::kFailed, "The file could not be made: " + file.error().message());
    return nullptr;
  }
  upload->file_ = std::move(file.value());
  return upload;
}

Outcome Library::commit(Upload& upload) {
  const Kind& kind = upload.kind_;
  Outcome outcome;
  {
    std::optional<Record> current;
    std::lock_guard lock(mu_);
    outcome = check(kind, upload.name_, upload.conditions_, current);
    if (outcome.refusal != Refusal::kNone) return outcome;
    // When the rename fails, done_ is still false and the destructor removes the temporary file.
    if (Error e = platform::Rename(upload.temporary_, upload.target_)) {
      return refusal(Refusal::kFailed, "The file could not be put in place: " + e.message());
    }
    // Must directly follow the rename: the file is now in place, and a later failure must not
    // start the cleanup.
    upload.done_ = true;
    const fs::path folder = upload.target_.parent_path();
    // A new name is an entry of its folder, and a new folder is an entry of the kind's folder,
    // hence the second sync. A failed sync does not refuse the upload.
    Error synced = platform::SyncDirectory(folder);
    if (!synced && !upload.madeFolder_.empty()) synced = platform::SyncDirectory(kind.folder);
    auto record = recordOf(kind, upload.name_);
    if (!record) return refusal(Refusal::kFailed, "The file was written but cannot be read.");
    outcome.record = std::move(*record);
    outcome.replaced = current.has_value();
  }
  // Called after mu_ is released, so a callback that uses the library does not wait for a lock its
  // own thread holds.
  changed_(kind.id);
  return outcome;
}

Outcome Library::Remove(const Kind& kind, std::string_view name, const Conditions& conditions) {
  if (std::string problem = NameProblem(name, InFolder(kind, name)); !problem.empty()) {
    return refusal(Refusal::kName, "This name cannot be used: " + problem + ".");
  }
  {
    std::lock_guard lock(mu_);
    const std::optional<Record> current = recordOf(kind, std::string(name), false);
    if (!current) return refusal(Refusal::kNotFound, "There is no file " + quoted(name) + ".");
    if (conditions.ifMatch &&
        !http::EntityTagListMatches(*conditions.ifMatch, current->etag, true)) {
      return refusal(Refusal::kPrecondition,
                     quoted(name) + " has changed since it was read: nothing was removed.");
    }
    const fs::path path = PathOf(kind, name);
    std::error_code ec;
    // fs::remove returns false without an error when the file is already gone, so both results are
    // tested.
    if (!fs::remove(path, ec) || ec) {
      return refusal(Refusal::kFailed, "The file could not be removed: " + ec.message());
    }
    fs::path folder = path.parent_path();
    // Removing the last file of a subfolder removes the subfolder as well; the sync then goes to
    // the kind's folder, the one that still exists.
    if (folder != kind.folder && fs::is_empty(folder, ec) && !ec && fs::remove(folder, ec)) {
      folder = kind.folder;
    }
    (void)platform::SyncDirectory(folder);
  }
  changed_(kind.id);
  return {};
}

// The later initialisers read name_, not the moved-from parameter, so the class must declare name_
// before expected_, limit_ and target_.
Upload::Upload(Library& library, const Kind& kind, std::string name, Conditions conditions)
    : library_(library),
      kind_(kind),
      name_(std::move(name)),
      conditions_(std::move(conditions)),
      expected_(TypeOfExtension(ExtensionOf(name_))),
      limit_(LimitOf(kind, name_)),
      target_(library.PathOf(kind, name_)) {}

Upload::~Upload() {
  if (done_) return;
  (void)file_.Close();
  // Errors are dropped, as a destructor has nobody to tell. temporary_ is empty when Begin gave up
  // before choosing a name.
  std::error_code ec;
  if (!temporary_.empty()) fs::remove(temporary_, ec);
  // Only when empty: another upload may have put a file there meanwhile.
  if (!madeFolder_.empty()) fs::remove(madeFolder_, ec);
}

// Returns false so that a caller can record the refusal and return in one statement.
bool Upload::refuse(Refusal reason, std::string message) {
  refused_ = refusal(reason, std::move(message));
  return false;
}

// Runs once, when the head is full or, for a shorter file, from Finish. typeChecked_ must be set
// before head_ is emptied, or Write would refill it from the middle of the file.
bool Upload::checkType() {
  typeChecked_ = true;
  // CSV is checked whole, as it arrives; the head is kept for the message.
  if (expected_ == Type::kCSV) return true;
  if (Sniff(head_) != expected_) return typeRefused();
  head_ = std::string();
  return true;
}

bool Upload::typeRefused() {
  const Type found = Sniff(head_);
  std::string foundText(Describe(found));
  if (found == Type::kNone) foundText = "bytes of no known type";
  // For a CSV name, a head that passes as text means the bad byte came after it or the last
  // character is cut short.
  if (found == Type::kCSV) {
    foundText =
        expected_ == Type::kCSV ? "text with NUL bytes or bytes that are not UTF-8" : "text";
  }
  return refuse(Refusal::kType,
                "The file's bytes are not what its name says: " + ExtensionOf(name_) + " is " +
                    std::string(Describe(expected_)) + ", but this is " + foundText + ".");
}

bool Upload::Write(std::string_view piece) {
  if (refused_.refusal != Refusal::kNone) return false;
  written_ += piece.size();
  // Counted before writing: exactly maxBytes passes, and the piece that crosses the limit is not
  // written.
  if (written_ > limit_.maxBytes) {
    refused_ = tooLarge(limit_);
    return false;
  }
  if (!typeChecked_) {
    // Takes just what the head lacks: with 65000 bytes held, a piece of 1000 adds 536 to reach
    // 65536.
    head_.append(piece.substr(0, std::min(piece.size(), kSniffBytes - head_.size())));
    if (head_.size() == kSniffBytes && !checkType()) return false;
  }
  if (expected_ == Type::kCSV && !text_.Feed(piece)) return typeRefused();
  if (Error e = file_.Write(piece)) {
    return refuse(file_.DiskFull() ? Refusal::kDiskFull : Refusal::kFailed,
                  file_.DiskFull() ? "The disk is full: the file was not saved."
                                   : "The file could not be written: " + e.message());
  }
  return true;
}

Outcome Upload::Finish() {
  if (refused_.refusal != Refusal::kNone) return refused_;
  // Files shorter than the head are judged here. An empty file sniffs as no known type and is
  // refused, except as CSV, where it passes.
  if (!typeChecked_ && !checkType()) return refused_;
  // Feed accepts a character still waiting for bytes; at the end of the file that is an error.
  if (expected_ == Type::kCSV && !text_.Whole()) {
    typeRefused();
    return refused_;
  }
  Error e = file_.Flush();
  if (!e) e = file_.Close();
  if (e) {
    refuse(file_.DiskFull() ? Refusal::kDiskFull : Refusal::kFailed,
           file_.DiskFull() ? "The disk is full: the file was not saved."
                            : "The file could not be written: " + e.message());
    return refused_;
  }
  Outcome outcome = library_.commit(*this);
  // Kept so that a further Write or Finish gives the same refusal.
  if (outcome.refusal != Refusal::kNone) refused_ = outcome;
  return outcome;
}

}  // namespace tarv::assets
