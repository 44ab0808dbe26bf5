/*
 * Turns file system notifications and periodic scans into one stream of changes per folder. One
 * thread waits for events, records changed folders in Bursts, rescans those without notifications,
 * and calls back for each burst that has ended. Folders are known by their index in a list that
 * stays fixed after construction. A mutex covers the parts of that list that other threads read;
 * the bursts, scan times and versions belong to the thread alone.
 */
#include "watch/folder_watch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/folder_events.h"
#include "util/log.h"

namespace tarv::watch {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait, so that a clock that jumps cannot stall the loop.
constexpr auto kLongestWait = std::chrono::minutes(1);
// A scan waits this many times its own length before the next one.
constexpr int kScanShare = 20;

// FNV-1a, 64 bits.
class Hash {
 public:
  void Add(std::string_view bytes) {
    for (const char ch : bytes) {
      value_ ^= static_cast<unsigned char>(ch);
      value_ *= 0x100000001b3ULL;
    }
  }
  // Takes the number byte by byte, lowest first, so the result does not depend on the machine's
  // byte order.
  void Add(std::uint64_t n) {
    for (int i = 0; i < 8; ++i) {
      value_ ^= (n >> (8 * i)) & 0xFF;
      value_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Keeps at most one open burst per folder: a further change moves only `last`, while `first` stays
// and so bounds the delay.
void Bursts::Changed(std::size_t folder, Clock::time_point now) {
  for (Open& open : open_) {
    if (open.folder == folder) {
      open.last = std::max(open.last, now);
      return;
    }
  }
  open_.push_back({folder, now, now});
}

std::vector<std::size_t> Bursts::Due(Clock::time_point now) {
  std::vector<std::size_t> due;
  // Reporting and removal happen in one pass, so a later change of the same folder opens a new
  // burst.
  std::erase_if(open_, [&](const Open& open) {
    if (now < endOf(open)) return false;
    due.push_back(open.folder);
    return true;
  });
  std::sort(due.begin(), due.end());
  return due;
}

Bursts::Clock::time_point Bursts::NextDue() const {
  Clock::time_point next = Clock::time_point::max();
  for (const Open& open : open_) next = std::min(next, endOf(open));
  return next;
}

// With 300 ms quiet and 3000 ms longest, a single change at 0 ends its burst at 300; changes every
// 200 ms keep pushing that on until the burst ends at 3000.
Bursts::Clock::time_point Bursts::endOf(const Open& open) const {
  return std::min(open.last + quiet_, open.first + longest_);
}

std::uint64_t FolderSignature(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // Entries are summed, not chained, so that the order of the walk does not count.
  std::uint64_t sum = 0;
  // The count goes into the total next to the sum, which may wrap around.
  std::uint64_t count = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (platform::Unwatched(platform::PathText(entry.path()))) continue;
    ++count;
    Hash hash;
    // Relative to the folder, so the signature depends on what the tree holds and not on where it
    // lies.
    const auto relative = entry.path().lexically_relative(folder).generic_u8string();
    hash.Add(std::string_view(reinterpret_cast<const char*>(relative.data()), relative.size()));
    // An entry may vanish during the walk; its errors are kept apart from `ec`, so they do not end
    // the walk.
    std::error_code entryError;
    const fs::file_status status = entry.symlink_status(entryError);
    hash.Add(static_cast<std::uint64_t>(status.type()));
    if (status.type() == fs::file_type::regular) {
      hash.Add(static_cast<std::uint64_t>(entry.file_size(entryError)));
      hash.Add(
          static_cast<std::uint64_t>(entry.last_write_time(entryError).time_since_epoch().count()));
    } else if (status.type() == fs::file_type::directory && it.depth() >= kMaxDepth - 1) {
      // Depth starts at 0 for level 1, so a directory at depth 3 is level 4: it is counted itself,
      // but its entries are not.
      it.disable_recursion_pending();
    }
    sum += hash.Value();
  }
  Hash total;
  total.Add(sum);
  total.Add(count);
  return total.Value();
}

struct FolderWatch::Impl {
  struct Watched {
    Folder folder;
    int id = -1;                  // its tree in `events`; -1 while it is scanned
    std::uint64_t signature = 0;  // of the last scan, while it is scanned
    bool logged = false;          // the event log said why it is scanned
  };

  Impl(std::vector<Folder> list, Changed onChange, Timing t)
      : changed(std::move(onChange)), timing(t), bursts(t.quiet, t.longest) {
    for (Folder& folder : list) folders.push_back({std::move(folder)});
    for (Watched& watched : folders) {
      // A folder that is scanned needs a first signature to compare with, or the first scan would
      // report it as changed.
      if (!watch(watched)) watched.signature = FolderSignature(watched.folder.path);
    }
  }

  // Watches the folder through notifications; false when it cannot, and
  // the folder is scanned. The event log says why, once until it is
  // watched again.
  bool watch(Watched& watched) {
    if (!timing.notifications) return false;
    auto id = events.Watch(watched.folder.path, kMaxDepth);
    if (id) {
      watched.id = id.value();
      watched.logged = false;
      return true;
    }
    if (!watched.logged) {
      log::Event("folder watch: " + watched.folder.name + ": " + id.error().message() +
                 "; its files are looked at every few seconds instead");
      watched.logged = true;
    }
    return false;
  }

  // Returns the number of folders when no folder has this id, which callers take as "ignore the
  // event".
  std::size_t indexOf(int id) const {
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (folders[i].id == id) return i;
    }
    return folders.size();
  }

  // Scans each folder without notifications: one that changed is told of,
  // and each is watched again where it can be. Watching first, then
  // scanning, misses nothing in between.
  void scan(Clock::time_point now) {
    const auto started = Clock::now();
    for (std::size_t i = 0; i < folders.size(); ++i) {
      Watched& watched = folders[i];
      if (watched.id >= 0) continue;
      // The result is not needed: the signature is compared either way, so a change made before
      // the watch took hold is still told of.
      watch(watched);
      const std::uint64_t signature = FolderSignature(watched.folder.path);
      if (signature != watched.signature) {
        watched.signature = signature;
        bursts.Changed(i, now);
      }
    }
    const auto took = Clock::now() - started;
    // A scan that took 500 ms puts the next one off by 10 seconds; one of 10 ms leaves the usual
    // `scanEvery` in force.
    nextScan = Clock::now() + std::max<Clock::duration>(timing.scanEvery, took * kScanShare);
  }

  bool anyScanned() const {
    return std::any_of(folders.begin(), folders.end(), [](const Watched& w) { return w.id < 0; });
  }

  void run() {
    while (!stopping.load()) {
      const auto now = Clock::now();
      Clock::time_point next = bursts.NextDue();
      if (anyScanned()) next = std::min(next, nextScan);
      // A time already past gives a zero wait, which still collects pending events. With nothing
      // due, `next` is the far end of the clock and the longest wait applies.
      const auto wait = next <= now ? Clock::duration::zero()
                                    : std::min<Clock::duration>(next - now, kLongestWait);
      // Rounded up, because a wait cut to whole milliseconds would end just before the due time
      // and the loop would spin until it came.
      const platform::FolderEvents::Events happened =
          events.Wait(std::chrono::ceil<std::chrono::milliseconds>(wait));
      if (stopping.load()) break;
      take(happened, Clock::now());
    }
  }

  void take(const platform::FolderEvents::Events& happened, Clock::time_point now) {
    {
      // The lock ends with this block, before the callbacks below, so a callback may call Scanned
      // without blocking itself.
      std::lock_guard lock(mu);
      for (const int id : happened.changed) {
        if (const std::size_t i = indexOf(id); i < folders.size()) bursts.Changed(i, now);
      }
      for (const int id : happened.lost) {
        const std::size_t i = indexOf(id);
        if (i == folders.size()) continue;
        events.Unwatch(id);
        folders[i].id = -1;
        // Gone, or no longer watched whole: told of now, scanned from now.
        folders[i].signature = FolderSignature(folders[i].folder.path);
        bursts.Changed(i, now);
        // Brings the next scan forward if it was further off, and never puts it back.
        nextScan = std::min(nextScan, now + timing.scanEvery);
      }
      if (anyScanned() && now >= nextScan) scan(now);
    }
    for (const std::size_t i : bursts.Due(now)) {
      // Versions grow even when the system clock stands still or goes back: after 1000, a clock
      // reading of 990 gives 1001.
      lastVersion = std::max(lastVersion + 1, nowMillis());
      changed(folders[i].folder.name, lastVersion);
    }
  }

  const Changed changed;
  const Timing timing;
  platform::FolderEvents events;
  Bursts bursts;
  mutable std::mutex mu;  // guards the members that Scanned reads: `folders`' ids
  std::vector<Watched> folders;
  Clock::time_point nextScan = Clock::now();
  std::int64_t lastVersion = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

FolderWatch::FolderWatch(std::vector<Folder> folders, Changed changed, Timing timing)
    : impl_(std::make_unique<Impl>(std::move(folders), std::move(changed), timing)) {
  // Set before the thread starts, since afterwards only that thread may touch it. The constructor
  // has just taken the signatures, so the first scan can wait one period.
  impl_->nextScan = Clock::now() + timing.scanEvery;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FolderWatch::~FolderWatch() {
  // The flag comes before the wake-up, so that the loop finds it set when its wait returns. The
  // join must finish before `impl_` is freed, because the thread uses it through a plain pointer.
  impl_->stopping.store(true);
  impl_->events.Wake();
  impl_->thread.join();
}

std::vector<std::string> FolderWatch::Scanned() const {
  // The watching thread changes the ids under the same mutex.
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> names;
  for (const auto& watched : impl_->folders) {
    if (watched.id < 0) names.push_back(watched.folder.name);
  }
  return names;
}

}  // namespace tarv::watch
