/*
 * Checks the naming rules for assets by their exact messages, then the helpers for comparing names
 * and finding extensions. Names with and without a folder part go through the same function, told
 * apart by a flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "assets/names.h"

namespace tarv::assets {
namespace {

TEST(AssetNames, EachRuleWithTheNamesItTakesAndRefuses) {
  // With ".png" the name is exactly kMaxNameBytes long and is taken; ".pngx" makes it one byte too
  // long.
  const std::string longest(kMaxNameBytes - 4, 'a');
  // Device names are matched without regard to case and up to the first dot, so com7.tar.gz is
  // refused while CONSOLE and COM0 pass. A space before that dot does not help: "LPT1 " is refused
  // too. With inFolder, each part is checked by the same rules, and a problem in the folder's name
  // gets the prefix "folder: ". For "intro/" the file part is empty, so its message has no prefix.
  const struct {
    std::string name;
    bool inFolder;
    std::string problem;  // "" when taken
  } cases[] = {
      {"Blue Lions.png", false, ""},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.png", false, ""},  // accents and Japanese
      {"a.b.c.png", false, ""},
      {"CONSOLE.png", false, ""},
      {"COM0.png", false, ""},
      {longest + ".png", false, ""},
      {"intro/frame01.png", true, ""},
      {"", false, "the name is empty"},
      {longest + ".pngx", false, "the name is longer than 200 bytes"},
      {"a\xC3.png", false, "the name is not valid UTF-8"},
      {"a\xC0\xAF.png", false, "the name is not valid UTF-8"},      // overlong "/"
      {"a\xED\xA0\x80.png", false, "the name is not valid UTF-8"},  // a surrogate
      {"a\tb.png", false, "the name holds a control character"},
      {"a\x7F.png", false, "the name holds a control character"},
      {"a\xC2\x85.png", false, "the name holds a control character"},  // U+0085
      {"a/b.png", false, "the name holds \"/\", which file names may not hold"},
      {"a\\b.png", false, "the name holds \"\\\", which file names may not hold"},
      {"c:x.png", false, "the name holds \":\", which file names may not hold"},
      {"a*.png", false, "the name holds \"*\", which file names may not hold"},
      {"a?.png", false, "the name holds \"?\", which file names may not hold"},
      {"a\".png", false, "the name holds \"\"\", which file names may not hold"},
      {"<a>.png", false, "the name holds \"<\", which file names may not hold"},
      {"a|b.png", false, "the name holds \"|\", which file names may not hold"},
      {".hidden.png", false, "the name begins with \".\""},
      {"..", false, "the name begins with \".\""},
      {"a.png.", false, "the name ends with \".\" or a space"},
      {"a.png ", false, "the name ends with \".\" or a space"},
      {"con", false, "\"con\" is a name that Windows keeps for a device"},
      {"Nul.png", false, "\"Nul\" is a name that Windows keeps for a device"},
      {"com7.tar.gz", false, "\"com7\" is a name that Windows keeps for a device"},
      {"LPT1 .png", false, "\"LPT1 \" is a name that Windows keeps for a device"},
      {"frame01.png", true, "a stinger frame is named <folder>/<file>"},
      {"a/b/c.png", true, "a stinger frame is named <folder>/<file>, one folder deep"},
      {"../c.png", true, "folder: the name begins with \".\""},
      {"aux/c.png", true, "folder: \"aux\" is a name that Windows keeps for a device"},
      {"/c.png", true, "folder: the name is empty"},
      {"intro/", true, "the name is empty"},
      {"intro/.x.png", true, "the name begins with \".\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameProblem(c.name, c.inFolder), c.problem);
  }
}

TEST(AssetNames, CaseKeysAndExtensions) {
  EXPECT_EQ(CaseKey("Blue LIONS.PNG"), CaseKey("blue lions.png"));
  // Letters beyond ASCII must fold as well: C3 89 and C3 A9 give one key.
  EXPECT_EQ(CaseKey("\xC3\x89quipe.png"), CaseKey("\xC3\xA9quipe.png"));  // É and é
  // Guards against a key that is the same for every name.
  EXPECT_NE(CaseKey("a.png"), CaseKey("b.png"));
  // The extension comes back in lower case and with its dot, starting at the last dot of the file
  // part. A dot in the folder's name does not count, and no dot gives "".
  EXPECT_EQ(ExtensionOf("Logo.PNG"), ".png");
  EXPECT_EQ(ExtensionOf("a.b.woff2"), ".woff2");
  EXPECT_EQ(ExtensionOf("intro.v2/frame"), "");
  EXPECT_EQ(ExtensionOf("README"), "");
}

}  // namespace
}  // namespace tarv::assets
