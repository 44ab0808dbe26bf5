#include "watch/folder_watch.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarv::watch {
namespace {

namespace fs = std::filesystem;

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tarv-watch-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "imgs");
    fs::create_directories(root_ / "fonts");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, std::string_view text) {
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  // The folders that changed since the last scan.
  std::vector<std::string> scan(FolderWatch& watch) {
    std::vector<std::string> changed;
    watch.Scan([&](std::string_view name, std::int64_t version) {
      EXPECT_GT(version, lastVersion_);
      lastVersion_ = version;
      changed.emplace_back(name);
    });
    return changed;
  }

  fs::path root_;
  std::int64_t lastVersion_ = 0;
};

TEST_F(FolderWatchTest, NoticesAddedRemovedAndReplacedFilesOfEachFolder) {
  write("imgs/a.png", "one");
  FolderWatch watch(
      {{"imgs/stinger", root_ / "imgs"}, {"fonts", root_ / "fonts"}, {"csv", root_ / "missing"}});
  using Names = std::vector<std::string>;
  EXPECT_EQ(scan(watch), Names{});

  const struct {
    const char* what;
    std::function<void()> change;
    Names changed;
  } steps[] = {
      {"a file added", [&] { write("fonts/b.woff2", "x"); }, {"fonts"}},
      {"a frame added in a subfolder",
       [&] {
         fs::create_directories(root_ / "imgs/seq");
         write("imgs/seq/001.png", "f");
       },
       {"imgs/stinger"}},
      {"a file replaced with other bytes", [&] { write("imgs/a.png", "three"); }, {"imgs/stinger"}},
      {"a file renamed",
       [&] { fs::rename(root_ / "fonts/b.woff2", root_ / "fonts/c.woff2"); },
       {"fonts"}},
      {"a file removed", [&] { fs::remove(root_ / "imgs/seq/001.png"); }, {"imgs/stinger"}},
      {"an empty folder made where there was none",
       [&] { fs::create_directories(root_ / "missing"); },
       {}},
      {"a file in it", [&] { write("missing/players.csv", "a"); }, {"csv"}},
      {"nothing", [] {}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(scan(watch), step.changed);
  }
}

TEST_F(FolderWatchTest, TheSameEntriesGiveTheSameSignature) {
  write("imgs/a.png", "1");
  write("imgs/b.png", "2");
  const std::uint64_t before = FolderSignature(root_ / "imgs");
  EXPECT_EQ(FolderSignature(root_ / "imgs"), before);
  // A file of the same size written again has another modification time.
  const auto stamp = fs::last_write_time(root_ / "imgs/a.png");
  write("imgs/a.png", "9");
  fs::last_write_time(root_ / "imgs/a.png", stamp + std::chrono::seconds(1));
  EXPECT_NE(FolderSignature(root_ / "imgs"), before);
  fs::last_write_time(root_ / "imgs/a.png", stamp);
  EXPECT_EQ(FolderSignature(root_ / "imgs"), before);
}

}  // namespace
}  // namespace tarv::watch
