// Notices files added to, removed from or replaced in the data folders that
// the pages show (images, fonts, CSV files), and tells of each folder's
// changes once per burst: a copy of 150 frames is one notice.
//
// The system's change notifications tell of changes where it gives them
// (platform::FolderEvents); a folder that cannot be watched so (the
// system's limit of watches reached, a network file system, a folder that
// is missing) is looked at by a scan of its entries instead, at a slow pace,
// and watched again as soon as it can be.
//
// A FolderWatch runs a thread of its own from construction until
// destruction, and calls `changed` on it; Bursts and FolderSignature are
// plain values and functions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv::watch {

// How deep a tree is watched and scanned: the folder's entries are level 1.
constexpr int kMaxDepth = 4;

// When to tell of changes that come in bursts: once a folder has had no
// change for `quiet`, or `longest` after the first change not yet told of,
// whichever comes first, so that a folder written to without pause is still
// told of now and then.
class Bursts {
 public:
  using Clock = std::chrono::steady_clock;
  Bursts(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
      : quiet_(quiet), longest_(longest) {}

  // A change of folder `folder` (an index) at `now`.
  void Changed(std::size_t folder, Clock::time_point now);
  // The folders whose bursts have ended by `now`, in index order; each is
  // told of once.
  std::vector<std::size_t> Due(Clock::time_point now);
  // When the next open burst ends; Clock::time_point::max() when none is.
  Clock::time_point NextDue() const;

 private:
  struct Open {
    std::size_t folder;
    Clock::time_point first;
    Clock::time_point last;
  };
  Clock::time_point endOf(const Open& open) const;

  std::chrono::milliseconds quiet_;
  std::chrono::milliseconds longest_;
  std::vector<Open> open_;
};

class FolderWatch {
 public:
  struct Folder {
    std::string name;  // as clients see it: "imgs/stinger", "fonts", "csv"
    std::filesystem::path path;
  };
  // A folder whose entries changed, and a version of it that grows with
  // every change (Unix milliseconds when noticed, or one more than the last).
  using Changed = std::function<void(std::string_view name, std::int64_t version)>;

  struct Timing {
    std::chrono::milliseconds quiet{300};     // see Bursts
    std::chrono::milliseconds longest{3000};  // see Bursts
    // How often a folder without notifications is scanned at most; a scan
    // that takes long waits twenty times as long before the next one.
    std::chrono::milliseconds scanEvery{3000};
    bool notifications = true;  // false: every folder is scanned
  };

  // Watches the folders from now on: a change made after the constructor
  // returns is told of.
  FolderWatch(std::vector<Folder> folders, Changed changed, Timing timing);
  FolderWatch(std::vector<Folder> folders, Changed changed)
      : FolderWatch(std::move(folders), std::move(changed), Timing{}) {}
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The names of the folders that are scanned rather than watched now.
  std::vector<std::string> Scanned() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a folder tree holds, as one number: the same for the same entries
// (relative paths, kinds, sizes, modification times) in any order, down to
// kMaxDepth levels. A folder that cannot be read counts as empty.
std::uint64_t FolderSignature(const std::filesystem::path& folder);

}  // namespace tarv::watch
