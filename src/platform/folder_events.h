// Change notifications for folder trees, where the system gives them:
// inotify on Linux, ReadDirectoryChangesW on Windows. They tell that
// something in a tree changed (an entry added, removed, renamed, written or
// its times or attributes changed), not what.
//
// A tree that cannot be watched fails to Watch: elsewhere than on Linux and
// Windows, when the system's limit of watches is reached, when the folder is
// missing, or when its file system does not report changes made by other
// machines (a network share on Linux). The caller then looks at that tree
// itself. A watched tree can be lost later (its folder removed or renamed,
// the watch limit reached by a new subfolder): Wait says so.
//
// One thread uses a FolderEvents (Watch, Unwatch, Wait); Wake may be called
// from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tarv::platform {

// Entries whose names begin so are files that this program is writing (an
// upload not yet renamed into place): changes to them are not told of, so
// that a long write is not a stream of changes.
inline constexpr std::string_view kUnwatchedPrefix = ".tarv-upload-";

// Whether the last element of `path` (a name, or names joined by "/" or
// "\\") begins with kUnwatchedPrefix.
inline bool Unwatched(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with(kUnwatchedPrefix);
}

class FolderEvents {
 public:
  FolderEvents();
  ~FolderEvents();
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // Starts watching the tree at `root`: on Linux its folders down to
  // `depth` levels below it (root's entries are level 1; folders made later
  // are watched as they come), on Windows the whole tree. Returns the
  // tree's id, or why it cannot be watched.
  Result<int> Watch(const std::filesystem::path& root, int depth);

  // Stops watching the tree `id`; nothing of it is reported afterwards.
  void Unwatch(int id);

  struct Events {
    std::vector<int> changed;  // trees in which something changed
    std::vector<int> lost;     // trees no longer watched: Unwatch them
  };
  // Waits until something happens to a watched tree, Wake is called or
  // `timeout` passes, and says what happened (possibly nothing). A tree
  // whose events were too many to keep counts as changed.
  Events Wait(std::chrono::milliseconds timeout);

  // Makes a Wait in progress, or the next one, return at once.
  void Wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarv::platform
