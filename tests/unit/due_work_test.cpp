/*
 * Checks the work that the server does by itself when a time comes: ending countdowns in a scene
 * and taking a lower third off the air. NextDue reads a state and gives the earliest such moment;
 * DoDue takes the state, the time and whether the stinger is on, and returns a Ruling with either
 * the changed state or the mark that nothing changed. The two must agree, since work that was done
 * but still counted as due would be done again. States are written as JSON around one fixed time,
 * so no test depends on the real clock.
 */
#include "show/due_work.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::show {
namespace {

// Times in the rows are offsets from this moment, in milliseconds.
constexpr std::int64_t kNow = 1'765'900'000'000;

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

// A running countdown of `length` ms started at `started` (relative to
// kNow), ending in `scene`.
std::string countdown(std::int64_t length, std::int64_t started, const char* scene) {
  // The end is `started` plus `length`: countdown(60'000, -100'000, ...) ended 40'000 ms before
  // kNow. `scene` goes into the JSON unescaped, so keep it to plain words.
  return R"({"mode":"countdown","durationMs":)" + std::to_string(length) +
         R"(,"elapsedMs":0,"startedAtEpochMs":)" + std::to_string(kNow + started) +
         R"(,"running":true,"endScene":")" + scene + R"("})";
}

// A whole "lowerThirds" value, with one item that is on air until `until`, relative to kNow.
std::string onAir(std::int64_t until) {
  return R"({"items":[{"id":"a"}],"onAir":{"id":"a","since":0,"until":)" +
         std::to_string(kNow + until) + "}}";
}

// A timer counts when it runs, can be read and names an end scene; a lower third counts when it
// has an end. An end already past is still given, as a negative offset here, so work missed while
// the server was away is not lost. With ends at 8'000, 9'000 and 7'000 the answer is 7'000.
TEST(DueWork, TheNextMomentIsTheEarliestEndThatTheServerActsOn) {
  const struct {
    const char* name;
    std::string state;
    std::optional<std::int64_t> due;  // relative to kNow
  } cases[] = {
      {"nothing", R"({"scene":"game"})", std::nullopt},
      {"a countdown ending in a scene",
       R"({"timers":{"main":)" + countdown(60'000, 0, "game") + "}}", 60'000},
      {"a countdown with no end scene", R"({"timers":{"main":)" + countdown(60'000, 0, "") + "}}",
       std::nullopt},
      {"ended while the server was away",
       R"({"timers":{"main":)" + countdown(60'000, -100'000, "break") + "}}", -40'000},
      {"a paused one",
       R"({"timers":{"main":{"mode":"countdown","durationMs":60000,"endScene":"break"}}})",
       std::nullopt},
      {"an until timer",
       R"({"timers":{"t":{"mode":"until","untilEpochMs":)" + std::to_string(kNow + 5'000) +
           R"(,"startedAtEpochMs":0,"running":true,"endScene":"game"}}})",
       5'000},
      {"a broken timer", R"({"timers":{"main":{"mode":"x","running":true,"endScene":"game"}}})",
       std::nullopt},
      {"a lower third on air", R"({"lowerThirds":)" + onAir(8'000) + "}", 8'000},
      {"a lower third with no end",
       R"({"lowerThirds":{"onAir":{"id":"a","since":0,"until":null}}})", std::nullopt},
      {"the earliest of all",
       R"({"lowerThirds":)" + onAir(8'000) + R"(,"timers":{"a":)" + countdown(9'000, 0, "game") +
           R"(,"b":)" + countdown(7'000, 0, "break") + "}}",
       7'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto due = NextDue(read(c.state));
    // Has to stop the test on a mismatch, since c.due is read below whenever `due` is set.
    ASSERT_EQ(due.has_value(), c.due.has_value());
    if (due) {
      EXPECT_EQ(*due - kNow, *c.due);
    }
  }
}

TEST(DueWork, WhatIsDueIsDoneInOneChangeAndIsNoLongerDueAfter) {
  // Relative to kNow, a ended at -4'000 and b at -2'000, while c runs until 60'000. The lower
  // third ended 1 ms ago.
  const std::string both = R"({"scene":"game","stingerRequestId":2,"lowerThirds":)" + onAir(-1) +
                           R"(,"timers":{"a":)" + countdown(1'000, -5'000, "break") + R"(,"b":)" +
                           countdown(3'000, -5'000, "ending") + R"(,"c":)" +
                           countdown(60'000, 0, "victory") + "}}";
  const Ruling done = DoDue(read(both), kNow, true);
  ASSERT_EQ(done.status, 200);
  ASSERT_FALSE(done.unchanged);
  const json::Value& after = done.state;
  // The scene of the one that ended last, with the stinger, both stopped
  // at their end; the one still running stays; the lower third goes off.
  EXPECT_EQ(text(*after.Find("scene")), R"("ending")");
  // Raised once, from 2 to 3, although two timers ended: there is one change of scene, so one
  // stinger.
  EXPECT_EQ(text(*after.Find("stingerRequestId")), "3");
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    const json::Value& t = *after.Find("timers")->Find(name);
    EXPECT_EQ(text(*t.Find("running")), "false");
    // A timer that has ended stands at its full length, not at the time that really passed, which
    // for a would be 5'000 of 1'000 ms.
    EXPECT_EQ(text(*t.Find("elapsedMs")), text(*t.Find("durationMs")));
    EXPECT_EQ(text(*t.Find("startedAtEpochMs")), "null");
  }
  // The expected text goes through read and text as well, so that both sides have the same member
  // order.
  EXPECT_EQ(text(*after.Find("timers")->Find("c")), text(read(countdown(60'000, 0, "victory"))));
  EXPECT_EQ(text(*after.Find("lowerThirds")->Find("onAir")), "null");
  EXPECT_EQ(text(*after.Find("lowerThirds")->Find("items")), R"([{"id":"a"}])");
  // Done once: nothing is due in what it made, and the rest comes later.
  EXPECT_TRUE(DoDue(after, kNow, true).unchanged);
  // With a, b and the lower third done, the end of c is what remains.
  EXPECT_EQ(*NextDue(after) - kNow, 60'000);

  // The end itself counts as due: 59'999 ms in, nothing happens, and at 60'000 the scene changes.
  // The stinger id goes up just when the stinger is on and the scene really changes; a state
  // without one starts at 1.
  const struct {
    const char* name;
    std::string state;
    std::int64_t now;
    bool stinger;
    // Written as JSON, so the quotes are part of the text.
    std::string scene;  // after; "" when unchanged
    const char* stingerRequestId;
  } cases[] = {
      {"not yet", R"({"timers":{"main":)" + countdown(60'000, 0, "break") + "}}", kNow + 59'999,
       true, "", "null"},
      {"at its end", R"({"timers":{"main":)" + countdown(60'000, 0, "break") + "}}", kNow + 60'000,
       true, R"("break")", "1"},
      {"with the stinger off", R"({"timers":{"main":)" + countdown(60'000, 0, "break") + "}}",
       kNow + 60'000, false, R"("break")", "null"},
      {"ending in the scene shown: stopped, no stinger",
       R"({"scene":"break","timers":{"main":)" + countdown(1'000, 0, "break") + "}}", kNow + 1'000,
       true, R"("break")", "null"},
      {"a lower third before its end", R"({"lowerThirds":)" + onAir(1) + "}", kNow, true, "",
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ruling ruling = DoDue(read(c.state), c.now, c.stinger);
    ASSERT_EQ(ruling.status, 200);
    EXPECT_EQ(ruling.unchanged, c.scene.empty());
    // An unchanged ruling is not looked into further. This also lets the lower third row out,
    // which has no timer "main" for the checks below.
    if (ruling.unchanged) continue;
    EXPECT_EQ(text(*ruling.state.Find("scene")), c.scene);
    const json::Value* id = ruling.state.Find("stingerRequestId");
    // A missing id is read as "null", the value the rows use for no stinger.
    EXPECT_EQ(id ? text(*id) : "null", c.stingerRequestId);
    EXPECT_EQ(text(*ruling.state.Find("timers")->Find("main")->Find("running")), "false");
  }
}

}  // namespace
}  // namespace tarv::show
