/*
 * Tests the scene action and two readers with defaults, using nothing but JSON values. Each row of
 * the first table goes through ChangeScene, and the status decides what is compared: the message
 * of a refusal, otherwise the answer and, if something changed, the new state as compact text. The
 * second test checks that a scene or setting of the wrong type falls back to its default.
 */
#include "show/scenes.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::show {
namespace {

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

TEST(Scenes, TheSceneActionSwitchesAndBumpsTheStingerInOneChange) {
  const struct {
    const char* name;
    const char* state;
    const char* scene;
    bool stinger;
    int status;
    // Empty on a row with status 200 means that no change is expected, and the check of
    // ruling.unchanged is derived from that.
    const char* after;  // the state after, or the refusal's message
    const char* answer;
  } cases[] = {
      {"with the stinger", R"({"scene":"game","stingerRequestId":4})", "break", true, 200,
       R"({"scene":"break","stingerRequestId":5})", R"({"scene":"break","stinger":true})"},
      {"without", R"({"scene":"game","stingerRequestId":4})", "break", false, 200,
       R"({"scene":"break","stingerRequestId":4})", R"({"scene":"break","stinger":false})"},
      {"no request id yet", R"({})", "starting", true, 200,
       R"({"scene":"starting","stingerRequestId":1})", R"({"scene":"starting","stinger":true})"},
      {"a request id that is no number", R"({"stingerRequestId":"x"})", "ending", true, 200,
       R"({"scene":"ending","stingerRequestId":1})", R"({"scene":"ending","stinger":true})"},
      {"the same scene: no change", R"({"scene":"break","stingerRequestId":4})", "break", true, 200,
       "", R"({"scene":"break","stinger":false})"},
      {"game where none was set: set, no stinger", R"({"stingerRequestId":4})", "game", true, 200,
       R"({"scene":"game","stingerRequestId":4})", R"({"scene":"game","stinger":false})"},
      {"game over an unknown scene: set, no stinger", R"({"scene":"lobby","stingerRequestId":4})",
       "game", true, 200, R"({"scene":"game","stingerRequestId":4})",
       R"({"scene":"game","stinger":false})"},
      {"an unknown name", R"({"scene":"game"})", "lobby", true, 400,
       R"(name: "lobby" is no scene (starting, game, casters, break, victory, ending))", ""},
      {"a case of its own", R"({"scene":"game"})", "Break", true, 400,
       R"(name: "Break" is no scene (starting, game, casters, break, victory, ending))", ""},
      {"a state that is no object", "[]", "break", true, 409, "the state is not an object", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scene and request id move together in one new state: game with id 4 becomes break with id 5.
    // A missing id, or one that is no number, counts as 0 and becomes 1.
    const Ruling ruling = ChangeScene(read(c.state), c.scene, c.stinger);
    ASSERT_EQ(ruling.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(ruling.message, c.after);
      continue;
    }
    EXPECT_EQ(ruling.unchanged, std::string(c.after).empty());
    // An unchanged ruling is judged by its flag and answer alone, as the row holds no state to
    // compare.
    if (!ruling.unchanged) {
      EXPECT_EQ(text(ruling.state), c.after);
    }
    EXPECT_EQ(text(ruling.answer), c.answer);
  }
}

TEST(Scenes, ShownSceneAndStingerDefault) {
  const struct {
    const char* state;
    std::string_view scene;
  } shown[] = {
      {R"({"scene":"victory"})", "victory"},
      {R"({})", "game"},
      {R"({"scene":5})", "game"},
      {R"({"scene":"VICTORY"})", "game"},
      {R"({"scene":null})", "game"},
      {"[]", "game"},
  };
  // Names match by exact case, so "VICTORY" reads as game, just like a number, null or a state
  // that is no object.
  for (const auto& s : shown) {
    SCOPED_TRACE(s.state);
    EXPECT_EQ(SceneOf(read(s.state)), s.scene);
  }
  const struct {
    const char* config;
    bool stinger;
  } defaults[] = {
      {R"({})", true},
      {R"({"sceneStinger":true})", true},
      {R"({"sceneStinger":false})", false},
      {R"({"sceneStinger":"off"})", true},
      {"null", true},
  };
  // Only the boolean false turns the stinger off. The text "off" and a null config leave it on.
  for (const auto& d : defaults) {
    SCOPED_TRACE(d.config);
    EXPECT_EQ(StingerByDefault(read(d.config)), d.stinger);
  }
}

}  // namespace
}  // namespace tarv::show
