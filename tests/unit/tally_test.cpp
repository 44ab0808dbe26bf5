/*
 * Tests how the inputs that carry the overlay are found in OBS, which scenes show them, and how
 * their state follows events. The first test runs the scene search on plain maps. The second gives
 * Tally a scripted OBS that looks up each reply by the exact request text and answers inside the
 * call. Configure sets off the queries, and later events either change a flag or make Tally ask
 * again, so the test edits the script between events.
 */
#include "broadcast/tally.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::broadcast {
namespace {

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

TEST(Tally, TheScenesThatShowAnInputThroughNestedScenesAndGroups) {
  const std::vector<std::string> scenes = {"Starting", "Game", "Casters", "Break", "Loop"};
  // Maps a scene or group to what it holds. Overlay is reached from Game through Overlay Layer,
  // and from Casters through Cams and then the layer. Loop and Loop 2 hold each other, so the
  // search must end in spite of a cycle.
  const std::map<std::string, std::vector<std::string>> children = {
      {"Starting", {"Starting Card"}},
      {"Game", {"Game Capture", "Overlay Layer"}},
      {"Casters", {"Cams"}},  // a group, which holds the layer
      {"Cams", {"Cam 1", "Overlay Layer"}},
      {"Overlay Layer", {"Overlay"}},
      {"Break", {"Break Card"}},  // the layer hidden there: not listed
      {"Loop", {"Loop 2"}},
      {"Loop 2", {"Loop"}},
  };
  const struct {
    const char* input;
    const char* scenes;
  } cases[] = {
      {"Overlay", "Game,Casters"},
      {"Overlay Layer", "Game,Casters"},
      {"Starting Card", "Starting"},
      {"Cam 1", "Casters"},
      {"Nowhere", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(joined(ScenesShowing(c.input, scenes, children)), c.scenes);
  }
  // The number and the empty text are skipped and the second "A" is dropped, while the order of
  // the picks is kept.
  EXPECT_EQ(joined(PickedInputs(read(R"({"obs":{"overlayInputs":["A",7,"","A","B"]}})"))), "A,B");
}

TEST(Tally, FindsTheOverlaysByURLAndPickAndFollowsTheirState) {
  // OBS as the tally reads it.
  std::map<std::string, std::string> answers = {
      {R"(GetInputList {"inputKind":"browser_source"})",
       R"({"inputs":[{"inputName":"Overlay Web"},{"inputName":"Other Page"}]})"},
      {R"(GetInputSettings {"inputName":"Overlay Web"})",
       R"({"inputSettings":{"url":"http://localhost:8080/overlay/"}})"},
      {R"(GetInputSettings {"inputName":"Other Page"})",
       R"({"inputSettings":{"url":"https://example.com/overlay/"}})"},
      {"GetSceneList",
       R"({"scenes":[{"sceneIndex":0,"sceneName":"Layer"},{"sceneIndex":1,"sceneName":"Game"}]})"},
      {R"(GetSceneItemList {"sceneName":"Game"})",
       R"({"sceneItems":[{"sourceName":"Layer","sceneItemEnabled":true,"isGroup":false}]})"},
      {R"(GetSceneItemList {"sceneName":"Layer"})",
       R"({"sceneItems":[{"sourceName":"Overlay Web","sceneItemEnabled":true,"isGroup":null},{"sourceName":"Color","sceneItemEnabled":true,"isGroup":null}]})"},
      {R"(GetSourceActive {"sourceName":"Overlay Web"})",
       R"({"videoActive":true,"videoShowing":true})"},
      {R"(GetSourceActive {"sourceName":"Color"})", R"({"videoActive":false,"videoShowing":true})"},
  };
  std::vector<std::string> asked;
  int changes = 0;
  Tally tally(
      [&](std::string type, json::Value data, Link::Reply reply) {
        // The key must equal the script's text character for character, including the compact form
        // of the JSON.
        const std::string request = type + (data.IsNull() ? "" : " " + text(data));
        asked.push_back(request);
        CallResult result;
        const auto it = answers.find(request);
        // A request that the script lacks is answered as failed and without data.
        result.status = it == answers.end() ? CallResult::Status::kFailed : CallResult::Status::kOk;
        if (it != answers.end()) result.data = read(it->second);
        reply(result);
      },
      [] {
        // The overlay's URL names localhost on port 8080 and is found, although the only name
        // listed is desk-pc. The same path on example.com is not.
        return ThisMachine{{"desk-pc"}, {}, 8080};
      },
      [&changes] { ++changes; });
  // Overlay Web is both picked and found by its URL. It is listed once, as "url", and ahead of the
  // picked Color.
  tally.Configure({"Color", "Overlay Web"});
  EXPECT_EQ(
      text(tally.Value()),
      R"([{"found":"url","input":"Overlay Web","onAir":true,"scenes":["Game","Layer"],"visible":true},)"
      R"({"found":"picked","input":"Color","onAir":false,"scenes":["Game","Layer"],"visible":true}])");
  EXPECT_GT(changes, 0);

  // The inputs' own events; another input's does nothing.
  tally.Event("InputActiveStateChanged", read(R"({"inputName":"Color","videoActive":true})"));
  // InputShowStateChanged sets "visible" and InputActiveStateChanged sets "onAir", each leaving
  // the other flag alone.
  tally.Event("InputShowStateChanged", read(R"({"inputName":"Overlay Web","videoShowing":false})"));
  tally.Event("InputActiveStateChanged", read(R"({"inputName":"Cam","videoActive":true})"));
  EXPECT_EQ(
      text(tally.Value()),
      R"([{"found":"url","input":"Overlay Web","onAir":true,"scenes":["Game","Layer"],"visible":false},)"
      R"({"found":"picked","input":"Color","onAir":true,"scenes":["Game","Layer"],"visible":true}])");

  // The layer hidden in Game: read afresh, the scenes say so; a program
  // change asks OBS again.
  answers[R"(GetSceneItemList {"sceneName":"Game"})"] =
      R"({"sceneItems":[{"sourceName":"Layer","sceneItemEnabled":false,"isGroup":false}]})";
  // Both answers have to be in the script before the event, because Tally asks again while the
  // event is being handled.
  answers[R"(GetSourceActive {"sourceName":"Overlay Web"})"] =
      R"({"videoActive":false,"videoShowing":false})";
  tally.Event("SceneItemEnableStateChanged",
              read(R"({"sceneName":"Game","sceneItemId":1,"sceneItemEnabled":false})"));
  // Element 0 is Overlay Web. Game now has the layer disabled, which leaves only the scene Layer
  // itself.
  EXPECT_EQ(text(*tally.Value().AsArray()[0].Find("scenes")), R"(["Layer"])");
  EXPECT_FALSE(tally.Value().AsArray()[0].Find("onAir")->AsBool());
  // Cleared so that the list below holds just what the program change asks: the activity of the
  // two inputs, with no new search for inputs or scenes.
  asked.clear();
  tally.Event("CurrentProgramSceneChanged", read(R"({"sceneName":"Game"})"));
  EXPECT_EQ(
      joined(asked),
      R"(GetSourceActive {"sourceName":"Overlay Web"},GetSourceActive {"sourceName":"Color"})");
}

}  // namespace
}  // namespace tarv::broadcast
