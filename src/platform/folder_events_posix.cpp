#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <system_error>

#include "platform/folder_events.h"

#if defined(__linux__)
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace tarv::platform {

#if defined(__linux__)

namespace {

namespace fs = std::filesystem;

// What changes the entries of a folder: names come and go, files are
// written or touched. IN_MODIFY keeps a burst of writes open until the last.
constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

// File systems on which inotify hears only this machine's own changes.
bool remoteFileSystem(const fs::path& root) {
  struct statfs info {};
  if (::statfs(root.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x01021997:  // 9P (shared folders of virtual machines)
      return true;
    default:
      return false;
  }
}

std::string systemText(int error) { return std::system_category().message(error); }

}  // namespace

struct FolderEvents::Impl {
  struct Watched {
    int tree = 0;
    fs::path path;
    int level = 0;  // 0 for the root
  };
  struct Tree {
    fs::path root;
    int depth = 0;
    int rootWatch = -1;
  };

  int inotify = -1;
  int wake = -1;
  int nextTree = 0;
  std::map<int, Tree> trees;
  std::map<int, Watched> watches;  // by watch descriptor

  ~Impl() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  // Adds a watch for the folder `path` of `tree` at `level`, and for its
  // folders below, down to the tree's depth. Fails only when the system's
  // limit of watches is reached (or its memory): a folder that is gone or
  // may not be read is left out.
  Error add(int tree, const fs::path& path, int level) {
    const std::uint32_t mask = kEntryEvents | kSelfEvents | IN_ONLYDIR | IN_EXCL_UNLINK |
                               (level > 0 ? IN_DONT_FOLLOW : 0u);
    const int wd = ::inotify_add_watch(inotify, path.c_str(), mask);
    if (wd < 0) {
      const int error = errno;
      if (error == ENOSPC || error == ENOMEM) {
        return Error::New(
            "the system's limit of inotify watches is reached "
            "(fs.inotify.max_user_watches)");
      }
      if (level == 0) return Error::New(path.string() + ": " + systemText(error));
      return {};
    }
    watches[wd] = Watched{tree, path, level};
    if (level == 0) trees[tree].rootWatch = wd;
    if (level + 1 >= trees[tree].depth) return {};
    std::error_code ec;
    for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      if (!it->is_symlink(typeError) && it->is_directory(typeError)) {
        if (Error e = add(tree, it->path(), level + 1)) return e;
      }
    }
    return {};
  }

  // Forgets the watches of `tree` whose folder is `path` or below it.
  void forget(int tree, const fs::path& path) {
    const std::string prefix = path.string() + "/";
    for (auto it = watches.begin(); it != watches.end();) {
      const std::string folder = it->second.path.string();
      if (it->second.tree == tree && (folder == path.string() || folder.starts_with(prefix))) {
        ::inotify_rm_watch(inotify, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void drop(int tree) {
    auto it = trees.find(tree);
    if (it == trees.end()) return;
    forget(tree, it->second.root);
    trees.erase(it);
  }

  // One event of a watched folder: what it means for its tree.
  void take(const inotify_event& event, Events& out) {
    const auto found = watches.find(event.wd);
    if (found == watches.end()) return;  // of a watch removed already
    const Watched watched = found->second;
    if (!trees.contains(watched.tree)) return;
    if ((event.mask & (IN_IGNORED | kSelfEvents)) != 0) {
      // The folder itself went away. Below the root, its parent tells of it.
      if (watched.level == 0) {
        out.lost.push_back(watched.tree);
      } else {
        ::inotify_rm_watch(inotify, event.wd);
        watches.erase(event.wd);
      }
      return;
    }
    if ((event.mask & IN_ISDIR) == 0 && event.len > 0 && Unwatched(event.name)) return;
    out.changed.push_back(watched.tree);
    if ((event.mask & IN_ISDIR) == 0 || event.len == 0) return;
    const fs::path child = watched.path / event.name;
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
      forget(watched.tree, child);
    } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
               watched.level + 1 < trees[watched.tree].depth) {
      // A new folder: watched from now on. What came into it before its
      // watch was set is told of by this very event.
      if (add(watched.tree, child, watched.level + 1)) out.lost.push_back(watched.tree);
    }
  }

  // After lost events: every tree has changed, and folders made meanwhile
  // are watched. A tree that cannot be watched whole any more is lost.
  void overflowed(Events& out) {
    for (const auto& [id, tree] : trees) {
      out.changed.push_back(id);
      if (add(id, tree.root, 0)) out.lost.push_back(id);
    }
  }
};

FolderEvents::FolderEvents() : impl_(std::make_unique<Impl>()) {
  impl_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FolderEvents::~FolderEvents() = default;

Result<int> FolderEvents::Watch(const std::filesystem::path& root, int depth) {
  if (impl_->inotify < 0) return Error::New("inotify is not available");
  if (remoteFileSystem(root)) {
    return Error::New(root.string() +
                      " is on a network file system, which does not report "
                      "changes made elsewhere");
  }
  const int id = impl_->nextTree++;
  impl_->trees[id] = Impl::Tree{root, depth, -1};
  if (Error e = impl_->add(id, root, 0)) {
    impl_->drop(id);
    return e;
  }
  return id;
}

void FolderEvents::Unwatch(int id) { impl_->drop(id); }

FolderEvents::Events FolderEvents::Wait(std::chrono::milliseconds timeout) {
  Events out;
  pollfd fds[2] = {{impl_->wake, POLLIN, 0}, {impl_->inotify, POLLIN, 0}};
  const nfds_t count = impl_->inotify >= 0 ? 2 : 1;
  if (::poll(fds, count, static_cast<int>(timeout.count())) <= 0) return out;
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t ignored = 0;
    [[maybe_unused]] const auto n = ::read(impl_->wake, &ignored, sizeof ignored);
  }
  if (count < 2 || (fds[1].revents & POLLIN) == 0) return out;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(impl_->inotify, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        impl_->overflowed(out);
      } else {
        impl_->take(*event, out);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return out;
}

void FolderEvents::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(impl_->wake, &one, sizeof one);
}

#else

// No notifications: every tree is looked at by its caller; Wait only waits.
struct FolderEvents::Impl {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
};

FolderEvents::FolderEvents() : impl_(std::make_unique<Impl>()) {}
FolderEvents::~FolderEvents() = default;

Result<int> FolderEvents::Watch(const std::filesystem::path&, int) {
  return Error::New("this system gives no change notifications of folders");
}

void FolderEvents::Unwatch(int) {}

FolderEvents::Events FolderEvents::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout, [this] { return impl_->woken; });
  impl_->woken = false;
  return {};
}

void FolderEvents::Wake() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->woken = true;
  }
  impl_->cv.notify_one();
}

#endif

}  // namespace tarv::platform
