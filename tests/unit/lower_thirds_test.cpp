/*
 * Checks the actions that put a lower third on air, move to the next one and take it off. Each is
 * called with a whole state and, where it matters, the current time, and returns a Ruling with a
 * status, a message, an answer and the new state. Nothing is changed in place, so the tests
 * compare the returned state with one built for the expected onAir.
 */
#include "show/lower_thirds.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::show {
namespace {

// Milliseconds. An item of 8 seconds taken now stays until 1765900008000, and one of 0.25 seconds
// until 1765900000250.
constexpr std::int64_t kNow = 1'765'900'000'000;

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

// until is pasted in as raw JSON, so it can be a number or null; since is kNow written out and
// must be changed along with it.
std::string onAir(const char* id, const char* until) {
  return std::string(R"({"id":")") + id + R"(","since":1765900000000,"until":)" + until + "}";
}

// Next looks for the first usable item after the one on air and starts again from the top when it
// reaches the end or can't find the current id. Taking the item already on air restarts its time.
TEST(LowerThirds, TakeNextAndOffPutItemsOnAirOnTheServersTime) {
  // Just a, b, c and d can be taken. An empty id, an entry that is no object, seconds given as
  // text or as 0 and a line2 that is no text each rule an entry out, which is why next goes from d
  // back to a. The 86401 seconds of d are cut to a day: 1765900000000 + 86400000 gives
  // 1765986400000.
  const std::string items =
      R"("items":[{"id":"a","line1":"Aki","seconds":8},{"id":"b","seconds":null},)"
      R"({"id":"","line1":"no id"},"not an item",{"id":"c","seconds":0.25},)"
      R"({"id":"d","seconds":86401},{"id":"e","seconds":"8"},{"id":"f","seconds":0},)"
      R"({"id":"g","line2":7}])";
  const auto state = [&items](const std::string& onAirValue) {
    return read(R"({"scene":"game","lowerThirds":{)" + items + R"(,"onAir":)" + onAirValue + "}}");
  };
  const struct {
    const char* name;
    std::string onAir;  // before
    std::function<Ruling(const json::Value&)> action;
    std::string after;  // onAir after; "" when unchanged
  } cases[] = {
      {"next with none on air: the first, for its seconds", "null",
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, onAir("a", "1765900008000")},
      {"next: the one after, which stays until taken off", onAir("a", "1765900008000"),
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, onAir("b", "null")},
      {"next passes over what is no item", onAir("b", "null"),
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, onAir("c", "1765900000250")},
      {"seconds over a day: a day", onAir("c", "1765900000250"),
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, onAir("d", "1765986400000")},
      {"after the last: the first", onAir("d", "null"),
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, onAir("a", "1765900008000")},
      {"next after one no longer listed: the first", onAir("gone", "null"),
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, onAir("a", "1765900008000")},
      {"take", "null", [](const json::Value& s) { return TakeLowerThird(s, "c", kNow); },
       onAir("c", "1765900000250")},
      {"take the one on air: again from now", R"({"id":"a","since":1,"until":8001})",
       [](const json::Value& s) { return TakeLowerThird(s, "a", kNow); },
       onAir("a", "1765900008000")},
      {"off", onAir("a", "1765900008000"), [](const json::Value& s) { return LowerThirdOff(s); },
       "null"},
      {"off with none on air", "null", [](const json::Value& s) { return LowerThirdOff(s); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value before = state(c.onAir);
    const Ruling ruling = c.action(before);
    ASSERT_EQ(ruling.status, 200) << ruling.message;
    // An empty after marks an action that changes nothing; it still succeeds with 200.
    EXPECT_EQ(ruling.unchanged, c.after.empty());
    const std::string expected = c.after.empty() ? c.onAir : c.after;
    // The answer gives what is on air after the action, even when nothing changed.
    EXPECT_EQ(text(ruling.answer), R"({"onAir":)" + expected + "}");
    if (ruling.unchanged) continue;
    // Compares the whole state as text, so the scene and the items, unusable entries included,
    // have to come through untouched.
    EXPECT_EQ(text(ruling.state), text(state(c.after)));
  }
}

// An unknown id is 404, also when there is no queue at all. A state that leaves nothing to take or
// has the wrong shape is 409, with a message naming the part at fault.
TEST(LowerThirds, RefusalsAndAnAbsentQueue) {
  const struct {
    const char* name;
    const char* state;
    std::function<Ruling(const json::Value&)> action;
    int status;
    const char* message;
  } cases[] = {
      {"next with no items", R"({"lowerThirds":{"items":[],"onAir":null}})",
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, 409,
       "there is no lower third to take"},
      {"next with no queue", R"({})", [](const json::Value& s) { return NextLowerThird(s, kNow); },
       409, "there is no lower third to take"},
      {"take an unknown id", R"({"lowerThirds":{"items":[{"id":"a"}]}})",
       [](const json::Value& s) { return TakeLowerThird(s, "b", kNow); }, 404,
       R"(no lower third has the id "b")"},
      {"take with no queue", R"({})",
       [](const json::Value& s) { return TakeLowerThird(s, "a", kNow); }, 404,
       R"(no lower third has the id "a")"},
      {"a queue that is no object", R"({"lowerThirds":[]})",
       [](const json::Value& s) { return LowerThirdOff(s); }, 409, "lowerThirds is not an object"},
      {"items that are no list", R"({"lowerThirds":{"items":{"id":"a"}}})",
       [](const json::Value& s) { return NextLowerThird(s, kNow); }, 409,
       "lowerThirds/items is not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ruling ruling = c.action(read(c.state));
    EXPECT_EQ(ruling.status, c.status);
    EXPECT_EQ(ruling.message, c.message);
  }
  // Off with no queue at all is no change; a take makes the queue's onAir.
  EXPECT_TRUE(LowerThirdOff(read("{}")).unchanged);
  // The queue has no onAir member and the item no seconds: the take adds the member, with since at
  // the given time of 5 and until null, so the item stays until taken off.
  const Ruling taken = TakeLowerThird(read(R"({"lowerThirds":{"items":[{"id":"a"}]}})"), "a", 5);
  EXPECT_EQ(text(taken.state),
            R"({"lowerThirds":{"items":[{"id":"a"}],"onAir":{"id":"a","since":5,"until":null}}})");
}

}  // namespace
}  // namespace tarv::show
