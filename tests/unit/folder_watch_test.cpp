#include "watch/folder_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>

namespace tarv::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Bursts, ABurstIsToldOfOnceWhenItEnds) {
  const auto t0 = Bursts::Clock::time_point() + 1h;
  struct Row {
    const char* name;
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> changes;  // folder, when
    std::chrono::milliseconds until;
    std::vector<std::size_t> due;  // folders told of by `until`, in order
  };
  std::vector<Row> rows = {
      {"nothing", {}, 10s, {}},
      {"one change, after the quiet time", {{0, 0ms}}, 300ms, {0}},
      {"one change, not yet", {{0, 0ms}}, 299ms, {}},
      {"two bursts apart", {{0, 0ms}, {0, 10ms}, {0, 1000ms}, {0, 1010ms}}, 2s, {0, 0}},
      {"two folders, each its own", {{1, 0ms}, {0, 100ms}, {1, 200ms}}, 2s, {0, 1}},
      // Twenty seconds of changes every 100 ms: told of every 3 s, then at the end.
      {"a folder written without pause", {}, 30s, {0, 0, 0, 0, 0, 0, 0}},
  };
  Row copy{"150 frames copied, 10 ms apart", {}, 10s, {0}};
  for (int i = 0; i < 150; ++i) copy.changes.push_back({0, std::chrono::milliseconds(10 * i)});
  rows.push_back(copy);
  for (int i = 0; i < 200; ++i) rows[5].changes.push_back({0, std::chrono::milliseconds(100 * i)});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bursts bursts(300ms, 3000ms);
    std::vector<std::size_t> due;
    // Time runs in steps of 10 ms; changes come in at theirs.
    std::size_t next = 0;
    for (auto at = 0ms; at <= row.until; at += 10ms) {
      for (; next < row.changes.size() && row.changes[next].second <= at; ++next) {
        bursts.Changed(row.changes[next].first, t0 + row.changes[next].second);
      }
      if (bursts.NextDue() <= t0 + at) {
        for (const std::size_t folder : bursts.Due(t0 + at)) due.push_back(folder);
      } else {
        EXPECT_TRUE(bursts.Due(t0 + at).empty()) << "due before NextDue at " << at.count();
      }
    }
    EXPECT_EQ(due, row.due);
  }
}

// The notices of a FolderWatch as they come, for a test to wait on.
class Notices {
 public:
  FolderWatch::Changed Sink() {
    return [this](std::string_view name, std::int64_t version) {
      std::lock_guard lock(mu_);
      EXPECT_GT(version, lastVersion_);
      lastVersion_ = version;
      names_.emplace_back(name);
      cv_.notify_all();
    };
  }
  // The next notice's folder, or "<none>" when none comes within `limit`.
  std::string Next(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return taken_ < names_.size(); })) return "<none>";
    return names_[taken_++];
  }
  // Waits for a notice of `name`, passing over others; whether it came.
  bool WaitFor(std::string_view name, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      if (Next(left) == name) return true;
    }
  }
  // Passes over the notices that come until none has for `quiet`: what a
  // change before splits off when the machine pauses in the middle of it.
  void Drain(std::chrono::milliseconds quiet = 300ms) {
    while (Next(quiet) != "<none>") {
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
  std::size_t taken_ = 0;
  std::int64_t lastVersion_ = 0;
};

// A name of its own under the temporary folder. ctest starts each test in a
// process of its own, often several in the same millisecond, so neither
// GoogleTest's time-based seed nor an address tells two of them apart.
fs::path freshFolder(const std::string& prefix) {
  std::random_device random;
  return fs::temp_directory_path() /
         (prefix + std::to_string(random()) + "-" + std::to_string(random()));
}

// A fresh folder tree for each test: imgs/ and fonts/.
class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = freshFolder("tarv-watch-");
    fs::remove_all(root_);
    fs::create_directories(root_ / "imgs");
    fs::create_directories(root_ / "fonts");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, std::string_view text) {
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  // Quick timing; watched through notifications, or scanned as where there
  // are none.
  static FolderWatch::Timing timing(bool notifications) {
    FolderWatch::Timing t;
    t.quiet = 50ms;
    t.scanEvery = 100ms;
    t.notifications = notifications;
    return t;
  }

  fs::path root_;
  Notices notices_;
};

class FolderWatchTest : public FolderTree, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Watch, FolderWatchTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Notified" : "Scanned";
                         });

TEST_P(FolderWatchTest, NoticesAddedRemovedAndReplacedFilesOfEachFolder) {
  write("imgs/a.png", "one");
  FolderWatch watch(
      {{"imgs/stinger", root_ / "imgs"}, {"fonts", root_ / "fonts"}, {"csv", root_ / "missing"}},
      notices_.Sink(), timing(GetParam()));
  using Names = std::vector<std::string>;
  const Names scanned = GetParam() ? Names{"csv"} : Names{"imgs/stinger", "fonts", "csv"};
  EXPECT_EQ(watch.Scanned(), scanned);
  const struct {
    const char* what;
    std::function<void()> change;
    const char* changed;
  } steps[] = {
      {"a file added", [&] { write("fonts/b.woff2", "x"); }, "fonts"},
      {"a subfolder made", [&] { fs::create_directories(root_ / "imgs/seq/deeper"); },
       "imgs/stinger"},
      {"a frame added in the new subfolder", [&] { write("imgs/seq/001.png", "f"); },
       "imgs/stinger"},
      {"and one level below", [&] { write("imgs/seq/deeper/002.png", "f"); }, "imgs/stinger"},
      {"a file replaced with other bytes", [&] { write("imgs/a.png", "three"); }, "imgs/stinger"},
      {"a file renamed", [&] { fs::rename(root_ / "fonts/b.woff2", root_ / "fonts/c.woff2"); },
       "fonts"},
      {"a file removed", [&] { fs::remove(root_ / "imgs/seq/001.png"); }, "imgs/stinger"},
      {"a subfolder removed", [&] { fs::remove_all(root_ / "imgs/seq"); }, "imgs/stinger"},
      {"a missing folder's file",
       [&] {
         fs::create_directories(root_ / "missing");
         write("missing/players.csv", "a");
       },
       "csv"},
      {"a file in the folder found again", [&] { write("missing/teams.csv", "b"); }, "csv"},
      {"a watched folder removed", [&] { fs::remove_all(root_ / "fonts"); }, "fonts"},
      {"and made again with a file",
       [&] {
         fs::create_directories(root_ / "fonts");
         write("fonts/d.woff2", "d");
       },
       "fonts"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    notices_.Drain();
    step.change();
    EXPECT_TRUE(notices_.WaitFor(step.changed));
  }
}

// The scan that stands in for notifications reads every entry. (With
// notifications, the integration tests change a folder that big.)
TEST_F(FolderTree, AScanSeesAChangePastThe20000thEntry) {
  fs::create_directories(root_ / "imgs/big");
  for (int i = 0; i < 20'001; ++i) write("imgs/big/" + std::to_string(i) + ".png", "x");
  FolderWatch watch({{"imgs/stinger", root_ / "imgs"}}, notices_.Sink(), timing(false));
  // The entry that a walk of the folder reaches last.
  fs::path last;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "imgs")) last = entry.path();
  std::ofstream(last, std::ios::binary) << "a longer picture";
  EXPECT_TRUE(notices_.WaitFor("imgs/stinger"));
}

TEST(FolderWatch, ABurstOfFramesIsOneNotice) {
  const fs::path root = freshFolder("tarv-watch-burst-");
  fs::remove_all(root);
  fs::create_directories(root / "imgs");
  fs::create_directories(root / "fonts");
  Notices notices;
  FolderWatch::Timing timing;
  // Long enough that no pause between two of the test's writes ends the
  // burst, however busy the machine.
  timing.quiet = 5s;
  timing.longest = 120s;
  {
    FolderWatch watch({{"imgs/stinger", root / "imgs"}, {"fonts", root / "fonts"}}, notices.Sink(),
                      timing);
    fs::create_directories(root / "imgs/seq");
    for (int i = 0; i < 150; ++i) {
      std::ofstream(root / "imgs/seq" / (std::to_string(i) + ".png"), std::ios::binary)
          << std::string(4096, 'p');
    }
    // A later change elsewhere: its notice comes after any of the burst's.
    std::ofstream(root / "fonts/a.woff2") << "f";
    EXPECT_EQ(notices.Next(60s), "imgs/stinger");
    EXPECT_EQ(notices.Next(60s), "fonts");
  }
  fs::remove_all(root);
}

TEST(FolderWatch, TheSameEntriesGiveTheSameSignature) {
  const fs::path root = freshFolder("tarv-signature-");
  fs::remove_all(root);
  fs::create_directories(root);
  std::ofstream(root / "a.png") << "1";
  std::ofstream(root / "b.png") << "2";
  const std::uint64_t before = FolderSignature(root);
  EXPECT_EQ(FolderSignature(root), before);
  // A file of the same size written again has another modification time.
  const auto stamp = fs::last_write_time(root / "a.png");
  std::ofstream(root / "a.png") << "9";
  fs::last_write_time(root / "a.png", stamp + std::chrono::seconds(1));
  EXPECT_NE(FolderSignature(root), before);
  fs::last_write_time(root / "a.png", stamp);
  EXPECT_EQ(FolderSignature(root), before);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarv::watch
