/*
 * Checks how the chapter list of a running broadcast is begun, added to and written out as text.
 * Show states are built from JSON text, and a change is given as two of them, the state before and
 * the state made, with the clock time in milliseconds. WithMoments compares the two and returns
 * the made state with new items at the end of its list; BeginChapters puts a fresh list into a
 * state, and ChaptersText turns a list into lines of time and title. Results are compared as
 * compact JSON, so expected strings must spell members in the writer's order.
 */
#include "broadcast/chapters.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::broadcast {
namespace {

// The result is unwrapped without a look at its error, so pass it text known to be exactly one
// valid JSON value.
json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

// Milliseconds are cut, not rounded: 999 is still 00:00 and 3'599'999 is 59:59. 754'000 ms is 754
// s, or 12 × 60 + 34. The hour appears from 3'600'000 on, without a leading zero, and a negative
// time reads as 00:00.
TEST(Chapters, TimesAsAVideoDescriptionReadsThem) {
  const struct {
    std::int64_t ms;
    const char* time;
  } cases[] = {
      {0, "00:00"},           {999, "00:00"},           {1000, "00:01"},
      {754'000, "12:34"},     {3'599'999, "59:59"},     {3'600'000, "1:00:00"},
      {3'723'000, "1:02:03"}, {36'000'000, "10:00:00"}, {-5000, "00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(ChapterTime(c.ms), c.time);
  }
}

TEST(Chapters, AMomentIsAddedInTheChangeThatMakesIt) {
  // Started at 1000; the change is made at 755000, 12:34 into the video.
  const std::string list =
      R"("chapters":{"startedAt":1000,"by":"record","items":[{"at":0,"title":"Starting soon"}]})";
  // Names A and B. Against a state with X and Y both names differ, which makes a moment; against A
  // and Y one differs, which does not.
  const std::string row = R"("tarv":[{"pName1":"A","pName2":"B","round":"Winners Semi-Final"}])";
  // C and D wait first in line. In the row that uses this, the players are C and D before and
  // after, so the name rule alone would find nothing; the queue has lost its first entry and the
  // round has come in.
  const std::string upNext =
      R"("upNext":[{"p1":{"name":"C"},"p2":{"name":"D"},"round":"Grand Final"},{"p1":{"name":"E"},"p2":{"name":"F"}}])";
  const struct {
    const char* name;
    std::string before;
    std::string made;
    // The items are joined by commas without brackets, in the order in which they stand in the
    // list.
    const char* added;  // the items after the first, or "" for none
  } cases[] = {
      {"a scene change", "{" + list + R"(,"scene":"starting",)" + row + "}",
       "{" + list + R"(,"scene":"game",)" + row + "}", R"({"at":754000,"title":"Game"})"},
      {"both players' names changed",
       "{" + list + R"(,"scene":"game","tarv":[{"pName1":"X","pName2":"Y"}]})",
       "{" + list + R"(,"scene":"game",)" + row + "}",
       R"({"at":754000,"title":"Winners Semi-Final: A vs B"})"},
      {"a match from up next, with the same players",
       "{" + list + R"(,"scene":"game","tarv":[{"pName1":"C","pName2":"D"}],)" + upNext + "}",
       "{" + list +
           R"(,"scene":"game","tarv":[{"pName1":"C","pName2":"D","round":"Grand Final"}],"upNext":[{"p1":{"name":"E"},"p2":{"name":"F"}}]})",
       R"({"at":754000,"title":"Grand Final: C vs D"})"},
      {"scene and match in one change: both, scene first",
       "{" + list + R"(,"scene":"break","tarv":[{"pName1":"X","pName2":"Y"}]})",
       "{" + list + R"(,"scene":"game","tarv":[{"pName1":"A","pName2":"B"}]})",
       R"({"at":754000,"title":"Game"},{"at":754000,"title":"A vs B"})"},
      {"one name changed: no moment",
       "{" + list + R"(,"scene":"game","tarv":[{"pName1":"A","pName2":"Y"}]})",
       "{" + list + R"(,"scene":"game",)" + row + "}", ""},
      {"a score: no moment", "{" + list + R"(,"scene":"game",)" + row + "}",
       "{" + list +
           R"(,"scene":"game","tarv":[{"pName1":"A","pName2":"B","round":"Winners Semi-Final","pScore1":1}]})",
       ""},
      {"no list begun (nothing runs)", R"({"scene":"starting"})", R"({"scene":"game"})", ""},
      {"a change of the list itself (an undo) is left as it is",
       R"({"scene":"game","chapters":{"startedAt":1000,"by":"record","items":[{"at":0,"title":"Starting soon"},{"at":5,"title":"Game"}]}})",
       "{" + list + R"(,"scene":"starting"})", ""},
      {"an unknown scene counts as game", "{" + list + R"(,"scene":"lobby"})",
       "{" + list + R"(,"scene":"game"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value made = read(c.made);
    const json::Value after = WithMoments(read(c.before), made, 755'000);
    // No moment means that the made state comes back whole, its list included. The row with no
    // list begun also has to leave here, as it has no "chapters" to look up below.
    if (std::string(c.added).empty()) {
      EXPECT_EQ(text(after), text(made));
      continue;
    }
    const json::Value* items = after.Find("chapters")->Find("items");
    ASSERT_NE(items, nullptr);
    std::string added;
    // Item 0 is the one that `list` already holds in the rows that get this far, so what was added
    // starts at 1.
    for (std::size_t i = 1; i < items->AsArray().size(); ++i) {
      if (!added.empty()) added += ",";
      added += text(items->AsArray()[i]);
    }
    EXPECT_EQ(added, c.added);
    // Nothing else of the change is touched.
    json::Value rest = after;
    // The list is taken out of copies on both sides; what remains must be equal.
    rest.MutableObject()->Erase("chapters");
    json::Value madeRest = made;
    madeRest.MutableObject()->Erase("chapters");
    EXPECT_EQ(text(rest), text(madeRest));
  }
}

// An old list is replaced, not continued: the item "Old" and the stream's start at 1 are gone. The
// new one takes its start from the clock time passed in, and its first item, at 0, is titled after
// the scene shown, here "break".
TEST(Chapters, ANewListBeginsWithTheSceneShownAndReadsAsText) {
  json::Value state = BeginChapters(
      read(
          R"({"scene":"break","chapters":{"startedAt":1,"by":"stream","items":[{"at":9,"title":"Old"}]}})"),
      "record", 10'000);
  EXPECT_EQ(text(*state.Find("chapters")),
            R"({"by":"record","items":[{"at":0,"title":"Be right back"}],"startedAt":10000})");
  // A copy of the state, so it carries the list just begun, to which the moments below are added.
  json::Value later = state;
  later.MutableObject()->Set("scene", "victory");
  later.MutableObject()->Set("tarv",
                             read(R"([{"pName1":"Ann\nX","pName2":"Bo","round":"Final"}])"));
  // Only `made`'s list counts: a made state without one is no moment.
  EXPECT_EQ(text(WithMoments(state, read(R"({"scene":"game"})"), 0)), R"({"scene":"game"})");
  // The clock time less the list's start of 10'000 leaves 3'723'000 ms, which reads 1:02:03. The
  // scene and both names change at once, so two items share that time, the scene first.
  const json::Value done = WithMoments(state, later, 10'000 + 3'723'000);
  // The line break in the name "Ann\nX" comes out as a space; otherwise one chapter would spread
  // over two lines.
  EXPECT_EQ(ChaptersText(*done.Find("chapters")),
            "00:00 Be right back\n1:02:03 Victory\n1:02:03 Final: Ann X vs Bo\n");
  // A value without items gives empty text, not an error.
  EXPECT_EQ(ChaptersText(read("{}")), "");
}

}  // namespace
}  // namespace tarv::broadcast
