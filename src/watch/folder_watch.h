// Notices files added to, removed from or replaced in the data folders that
// the pages show (images, fonts, CSV files), by comparing what a cheap scan
// of each folder's entries finds with what the last scan found. Portable:
// names, sizes, modification times and kinds of entries are all it reads.
//
// Scan runs on one thread at a time (a Periodic's); nothing else is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::watch {

// The most entries of one folder tree that a scan reads, and how deep.
constexpr std::size_t kMaxEntries = 20'000;
constexpr int kMaxDepth = 4;

class FolderWatch {
 public:
  struct Folder {
    std::string name;  // as clients see it: "imgs/stinger", "fonts", "csv"
    std::filesystem::path path;
  };
  // A folder whose entries changed, and a version of it that grows with
  // every change (Unix milliseconds when noticed, or one more than the last).
  using Changed = std::function<void(std::string_view name, std::int64_t version)>;

  // Takes the folders' first look at once.
  explicit FolderWatch(std::vector<Folder> folders);

  // Looks at every folder again and calls `changed` for each that differs
  // from the last look. A folder that cannot be read counts as empty.
  void Scan(const Changed& changed);

 private:
  struct Watched {
    Folder folder;
    std::uint64_t signature = 0;
  };
  std::vector<Watched> folders_;
  std::int64_t lastVersion_ = 0;
};

// What a folder tree holds, as one number: the same for the same entries
// (relative paths, kinds, sizes, modification times) in any order.
std::uint64_t FolderSignature(const std::filesystem::path& folder);

}  // namespace tarv::watch
