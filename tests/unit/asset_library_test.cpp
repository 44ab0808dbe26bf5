/*
 * Runs the asset library against real folders and checks both its answers and what is left on
 * disk. Each test gets a fresh temporary folder with three kinds of asset and a Library over them,
 * whose change callback records the kind's name in changes_. Uploads go from Begin through Write
 * to Finish, and the writer is destroyed afterwards, which is when an unfinished upload is cleaned
 * up. Tests compare entries() with an expected list, so a stray temporary file or folder makes
 * them fail.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/library.h"

namespace tarv::assets {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// 33 bytes in all, giving a width of 16 and a height of 8.
const std::string kPNG = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x10\0\0\0\x08\x08\x06\0\0\0crc!"s;
// An EBML header that names WebM, and room for a video after it.
const std::string kWebM = "\x1A\x45\xDF\xA3\x87\x42\x82\x84webm"s + std::string(1500, '\0');

class AssetLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the fixture's address keep the folders of different tests apart. An
    // address can come up again in a later run, so whatever is found there is removed first.
    dir_ = fs::temp_directory_path() / (std::string("tarv-assets-") + info->name() + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(dir_);
    for (const char* folder : {"team", "stinger", "csv"}) fs::create_directories(dir_ / folder);
    // The tests refer to these kinds by position: 0 is team, 1 is stinger, 2 is csv. Only stinger
    // files are uploaded into a subfolder, and only that kind gives one extension a limit and a
    // label of its own.
    library_ = std::make_unique<Library>(
        std::vector<Kind>{
            {"imgs/team", dir_ / "team", {".png", ".svg"}, 1000, false, "images", {}},
            {"imgs/stinger",
             dir_ / "stinger",
             {".png", ".webm"},
             1000,
             true,
             "images",
             {{".webm", 2000, "videos"}}},
            {"csv", dir_ / "csv", {".csv"}, 1000, false, "CSV files", {}},
        },
        [this](std::string_view kind) { changes_.emplace_back(kind); });
  }
  void TearDown() override { fs::remove_all(dir_); }

  const Kind& kind(std::size_t i) const { return library_->kinds()[i]; }

  // Writes `name` of kind `i` in two pieces, as an upload does.
  Outcome upload(std::size_t i, std::string_view name, std::string_view bytes,
                 Conditions conditions = {}, std::optional<std::uint64_t> length = std::nullopt) {
    // Begin fills this in when it returns no writer, for instance for a bad name or an announced
    // length over the limit.
    Outcome refused;
    auto started = library_->Begin(kind(i), name, length, std::move(conditions), refused);
    if (!started) return refused;
    const std::size_t half = bytes.size() / 2;
    // After a refused Write the rest is not sent, and Finish is still called because it is what
    // reports the reason. On return `started` is destroyed, so callers look at the folder after
    // the writer's cleanup.
    if (!started->Write(bytes.substr(0, half)) || !started->Write(bytes.substr(half))) {
      return started->Finish();
    }
    return started->Finish();
  }

  // Binary mode keeps line endings as they are, which matters for the CR LF in the PNG signature.
  // A missing file reads as an empty string.
  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every entry below the folder, temporary files included.
  std::vector<std::string> entries() const {
    // Folders are listed too, with forward slashes on every platform. The iterator gives no fixed
    // order, so the names are sorted before they are compared.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      names.push_back(entry.path().lexically_relative(dir_).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::unique_ptr<Library> library_;
  std::vector<std::string> changes_;
};

TEST_F(AssetLibrary, WritesReplacesListsAndRemoves) {
  const Outcome first = upload(0, "Blue Lions.png", kPNG);
  ASSERT_EQ(first.refusal, Refusal::kNone) << first.message;
  EXPECT_FALSE(first.replaced);
  EXPECT_EQ(first.record.name, "Blue Lions.png");
  EXPECT_EQ(first.record.size, kPNG.size());
  ASSERT_TRUE(first.record.pixels);
  EXPECT_EQ(first.record.pixels->width, 16u);
  EXPECT_EQ(read(dir_ / "team" / "Blue Lions.png"), kPNG);

  const std::string bigger = kPNG + "more";
  const Outcome second = upload(0, "Blue Lions.png", bigger);
  ASSERT_EQ(second.refusal, Refusal::kNone) << second.message;
  EXPECT_TRUE(second.replaced);
  // The conditional removals further down rely on this: the first etag must go stale once the file
  // is replaced.
  EXPECT_NE(second.record.etag, first.record.etag);
  EXPECT_EQ(read(dir_ / "team" / "Blue Lions.png"), bigger);

  ASSERT_EQ(upload(1, "intro/f01.png", kPNG).refusal, Refusal::kNone);
  ASSERT_EQ(upload(1, "single.png", kPNG).refusal, Refusal::kNone);
  ASSERT_EQ(upload(2, "players.csv", "name\nA\n").refusal, Refusal::kNone);
  std::vector<std::string> listed;
  for (const auto& record : library_->List()) listed.push_back(record.kind + " " + record.name);
  // Kinds come in the order SetUp gives them, not alphabetically: csv is last.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"imgs/team Blue Lions.png", "imgs/stinger intro/f01.png",
                                      "imgs/stinger single.png", "csv players.csv"}));
  // One entry for each of the five uploads, the replacement included. The removals come later, so
  // they are not covered by this check.
  EXPECT_EQ(changes_, (std::vector<std::string>{"imgs/team", "imgs/team", "imgs/stinger",
                                                "imgs/stinger", "csv"}));
  EXPECT_EQ(library_->Remove(kind(1), "single.png", {}).refusal, Refusal::kNone);

  EXPECT_EQ(library_->Remove(kind(1), "intro/f02.png", {}).refusal, Refusal::kNotFound);
  // The first member of Conditions is the etag the file must still have. The stale one is refused
  // and the file stays, which the removal with the current etag proves below.
  EXPECT_EQ(library_->Remove(kind(0), "Blue Lions.png", {first.record.etag, {}}).refusal,
            Refusal::kPrecondition);
  // This empties `stinger` as well, but a kind's own folder has to stay, as `team` does.
  EXPECT_EQ(library_->Remove(kind(1), "intro/f01.png", {}).refusal, Refusal::kNone);
  EXPECT_EQ(library_->Remove(kind(0), "Blue Lions.png", {second.record.etag, {}}).refusal,
            Refusal::kNone);
  // The stinger folder went with its last frame.
  EXPECT_EQ(entries(), (std::vector<std::string>{"csv", "csv/players.csv", "stinger", "team"}));
}

TEST_F(AssetLibrary, RefusalsLeaveNothingBehind) {
  // The rows below need these files: the letter-case rows clash with "Blue Lions.png" and the
  // folder "intro", and two of the precondition rows aim at "Blue Lions.png".
  ASSERT_EQ(upload(0, "Blue Lions.png", kPNG).refusal, Refusal::kNone);
  ASSERT_EQ(upload(1, "intro/f01.png", kPNG).refusal, Refusal::kNone);
  // A video has a limit of its own, above the images'.
  ASSERT_EQ(upload(1, "wipe.webm", kWebM).refusal, Refusal::kNone);
  const std::vector<std::string> before = entries();
  // Announced lengths are one over the limit, 1001 and 2001, and are refused although the bytes
  // themselves would fit. The rows without a length have to be caught while writing: 33 + 1000 =
  // 1033 for the image and 1512 + 600 = 2112 for the video. In the conditions, "*" as the first
  // member asks that the file exist, and as the second that it doesn't.
  const struct {
    const char* name;
    std::size_t kind;
    std::string file;
    std::string bytes;
    Conditions conditions;
    std::optional<std::uint64_t> length;
    Refusal refusal;
  } cases[] = {
      {"a name rule", 0, "CON.png", kPNG, {}, {}, Refusal::kName},
      {"a stinger frame two folders deep", 1, "a/b/f01.png", kPNG, {}, {}, Refusal::kName},
      {"letter case", 0, "blue lions.PNG", kPNG, {}, {}, Refusal::kCase},
      {"a folder's letter case", 1, "Intro/f02.png", kPNG, {}, {}, Refusal::kCase},
      {"an extension not taken", 0, "a.gif", "GIF89a", {}, {}, Refusal::kType},
      {"png bytes named .svg", 0, "a.svg", kPNG, {}, {}, Refusal::kType},
      {"text named .png", 0, "a.png", "<html></html>", {}, {}, Refusal::kType},
      {"an empty .png", 0, "a.png", "", {}, {}, Refusal::kType},
      {"a csv with NUL", 2, "a.csv", "a\0b\n"s, {}, {}, Refusal::kType},
      {"a csv cut mid-character", 2, "a.csv", "a,\xE6\x97", {}, {}, Refusal::kType},
      {"too long, announced", 0, "a.png", kPNG, {}, 1001, Refusal::kTooLarge},
      {"too long, as it comes",
       0,
       "a.png",
       kPNG + std::string(1000, 'x'),
       {},
       {},
       Refusal::kTooLarge},
      {"a new file must not be there",
       0,
       "Blue Lions.png",
       kPNG,
       {{}, "*"},
       {},
       Refusal::kPrecondition},
      {"a replaced file must be the one read",
       0,
       "Blue Lions.png",
       kPNG,
       {"\"1-2\"", {}},
       {},
       Refusal::kPrecondition},
      {"a file to replace must be there", 0, "b.png", kPNG, {"*", {}}, {}, Refusal::kPrecondition},
      {"a new folder, refused", 1, "outro/f01.png", "not a png", {}, {}, Refusal::kType},
      {"png bytes named .webm", 1, "a.webm", kPNG, {}, {}, Refusal::kType},
      {"a video too long, announced", 1, "a.webm", kWebM, {}, 2001, Refusal::kTooLarge},
      {"a video too long, as it comes",
       1,
       "a.webm",
       kWebM + std::string(600, 'x'),
       {},
       {},
       Refusal::kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = upload(c.kind, c.file, c.bytes, c.conditions, c.length);
    EXPECT_EQ(outcome.refusal, c.refusal);
    EXPECT_FALSE(outcome.message.empty());
    // Compared after every row, so the row at fault is the one named in the trace. For
    // "outro/f01.png" this also means that no empty "outro" folder may remain.
    EXPECT_EQ(entries(), before);
  }
  // entries() compares names only; this shows that the refused uploads didn't change the contents
  // either.
  EXPECT_EQ(read(dir_ / "team" / "Blue Lions.png"), kPNG);
}

TEST_F(AssetLibrary, AConditionIsCheckedAgainWhenTheFileIsPutInPlace) {
  const Outcome first = upload(0, "a.png", kPNG);
  ASSERT_EQ(first.refusal, Refusal::kNone);
  // Two writers that read the same file; the second one to finish loses.
  Outcome refused;
  // Both uploads begin while the etag is still current, so neither is refused here. Only a second
  // check in Finish can tell that the other writer got there first.
  auto one = library_->Begin(kind(0), "a.png", {}, {first.record.etag, {}}, refused);
  auto two = library_->Begin(kind(0), "a.png", {}, {first.record.etag, {}}, refused);
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(one->Write(kPNG + "one"));
  ASSERT_TRUE(two->Write(kPNG + "two"));
  EXPECT_EQ(two->Finish().refusal, Refusal::kNone);
  EXPECT_EQ(one->Finish().refusal, Refusal::kPrecondition);
  // The writers go before the folder is listed, so that the listing shows what their destructors
  // leave behind.
  one.reset();
  two.reset();
  EXPECT_EQ(read(dir_ / "team" / "a.png"), kPNG + "two");
  EXPECT_EQ(entries(), (std::vector<std::string>{"csv", "stinger", "team", "team/a.png"}));

  // An upload abandoned half-way (its client went) leaves nothing, not even
  // the folder made for it.
  auto abandoned = library_->Begin(kind(1), "new/f01.png", {}, {}, refused);
  ASSERT_TRUE(abandoned);
  ASSERT_TRUE(abandoned->Write(kPNG));
  // Four entries from before, plus stinger/new and the temporary file in it.
  EXPECT_EQ(entries().size(), 6u);  // the folder and the temporary file
  abandoned.reset();
  EXPECT_EQ(entries(), (std::vector<std::string>{"csv", "stinger", "team", "team/a.png"}));

  // What a power cut leaves is swept at the next start; nothing else is.
  fs::create_directories(dir_ / "stinger" / "intro");
  // Two names follow the pattern of temporary uploads, one directly in a kind's folder and one in
  // a subfolder, so the sweep has to descend. The other two must stay: f.png although "x" is no
  // image, and .other although it is hidden.
  for (const char* left : {"team/.tarv-upload-1.part", "stinger/intro/.tarv-upload-2.part",
                           "stinger/intro/f.png", "team/.other"}) {
    std::ofstream(dir_ / left) << "x";
  }
  // Returns how many files it removed. The "intro" folder stays, as it still holds f.png.
  EXPECT_EQ(library_->RemoveLeftovers(), 2u);
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"csv", "stinger", "stinger/intro", "stinger/intro/f.png",
                                      "team", "team/.other", "team/a.png"}));
}

}  // namespace
}  // namespace tarv::assets
