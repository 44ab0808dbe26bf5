/*
 * Checks how image listings turn file paths into relative names and order them, and the lower-case
 * mapping that the order rests on. The functions work on strings alone, so the paths need not
 * exist on disk.
 */
#include "handlers/image_handlers.h"

#include <gtest/gtest.h>

#include "util/lower_case.h"

namespace tarv::handlers {
namespace {

// The root itself and anything outside it give no name. Backslashes become slashes before ".." is
// looked for, so "a\..\b.png" is refused, while "..x" is only a folder name.
TEST(ImageListing, SafeRelativePath) {
  const std::filesystem::path root = "/srv/imgs/stinger";
  const struct {
    const char* path;
    std::optional<std::string> relative;
  } cases[] = {
      {"/srv/imgs/stinger/a.png", "a.png"},
      {"/srv/imgs/stinger/seq/001.png", "seq/001.png"},
      {"/srv/imgs/stinger/..x/a.png", "..x/a.png"},
      {"/srv/imgs/stinger", std::nullopt},
      {"/srv/imgs/team/a.png", std::nullopt},
      {"/srv/imgs", std::nullopt},
      {"/srv/imgs/stinger/a\\b.png", "a/b.png"},
      {"/srv/imgs/stinger/a\\..\\b.png", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(safeRelativePath(root, c.path), c.relative);
  }
}

// "a.PNG" and "A.png" both lower to "a.png"; the tie goes to the smaller byte, so "A" (0x41) comes
// before "a" (0x61).
TEST(ImageListing, SortPathsByUnicodeLowerCaseThenBytes) {
  std::vector<std::string> paths = {"b.png", "a.PNG", "A.png"};
  sortPaths(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"A.png", "a.PNG", "b.png"}));

  // Beyond ASCII: É sorts with é, Σ with σ, each capital first; "Z" as "z",
  // before "ä".
  paths = {"f.png",        "\xC3\xA9.png", "\xC3\x89.png", "Z.png",
           "\xCF\x83.png", "\xCE\xA3.png", "\xC3\xA4.png"};
  sortPaths(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"f.png", "Z.png", "\xC3\xA4.png", "\xC3\x89.png",
                                             "\xC3\xA9.png", "\xCE\xA3.png", "\xCF\x83.png"}));
}

// Each character maps to at most one other, whatever its neighbours, and bytes that are not valid
// UTF-8 pass through unchanged.
TEST(ImageListing, LowerCaseMapping) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABC.PNG", "abc.png"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},    // ΣΣ: no final-sigma rule
      {"\xE2\x84\xAA", "k"},                       // KELVIN SIGN
      {"\xC4\xB0", "i"},                           // İ: the simple mapping
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},    // DESERET CAPITAL LONG I
      {"\xC3\x9F", "\xC3\x9F"},                    // ß stays
      {"A\xFF\xC3", "a\xFF\xC3"},                  // broken bytes kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::ToLower(c.in), c.out);
  }
}

}  // namespace
}  // namespace tarv::handlers
