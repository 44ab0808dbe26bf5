/*
 * Tests how a change of the show's state becomes an OBS scene move, and how SceneSwitch carries
 * that move out against a fake OBS. The table feeds MoveOf a state before and after. The later
 * tests set a baseline with Begin, store newer states under rising version numbers, then send
 * cover reports and OBS events, and compare the requests that the fake recorded. The fake replies
 * inside the call, so results can be read as soon as a method returns, except where the wait limit
 * runs out on another thread.
 */
#include "broadcast/scene_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::broadcast {
namespace {

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

// "casters" has an empty OBS name and "ending" is left out, so the table meets both ways in which
// a scene can have no OBS scene.
const char* const kConfig = R"({"obs":{"scenes":{"game":"Game","break":"Break","casters":""}}})";

TEST(SceneSwitch, AShowSceneChangeNamesTheOBSSceneAndTheStingerToWaitFor) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
    // No value means that no switch is expected. A SceneMove whose second member is empty is a
    // switch with no cover to wait for.
    std::optional<SceneMove> move;
  } cases[] = {
      {"with the stinger", R"({"scene":"game","stingerRequestId":4})",
       R"({"scene":"break","stingerRequestId":5})", SceneMove{"Break", 5}},
      {"without", R"({"scene":"break","stingerRequestId":4})",
       R"({"scene":"game","stingerRequestId":4})", SceneMove{"Game", std::nullopt}},
      {"the first stinger", R"({"scene":"break"})", R"({"scene":"game","stingerRequestId":1})",
       SceneMove{"Game", 1}},
      {"a scene that names none", R"({"scene":"game"})", R"({"scene":"casters"})", std::nullopt},
      {"a scene absent from the map", R"({"scene":"game"})", R"({"scene":"ending"})", std::nullopt},
      {"no scene change, a stinger replayed", R"({"scene":"game","stingerRequestId":4})",
       R"({"scene":"game","stingerRequestId":5})", std::nullopt},
      {"an unknown scene counts as game", R"({"scene":"lobby"})", R"({"scene":"game"})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoveOf(read(c.before), read(c.after), read(kConfig)), c.move);
  }
  // With no "obs" in the config no scene has an OBS name, so even a real change gives no move. The
  // next check has a number where the name belongs, which reads as an empty name.
  EXPECT_EQ(MoveOf(read(R"({"scene":"game"})"), read(R"({"scene":"break"})"), read("{}")),
            std::nullopt);
  EXPECT_EQ(ObsSceneFor(read(R"({"obs":{"scenes":{"game":7}}})"), "game"), "");
}

// OBS as the switch sees it: answers at once, the current transition a fade.
struct FakeObs {
  // Requests in the order they came: the type, then a space and the compact JSON unless the data
  // is null. The tests compare these strings exactly.
  std::vector<std::string> sent;
  std::string program = "Break";
  std::string transition = "Fade";
  bool connected = true;
  std::mutex mu;  // the switch may call from its own thread

  // Takes the lock because the test polls this while the switch's own thread may be adding a
  // request.
  bool wasSent(const std::string& request) {
    std::lock_guard lock(mu);
    return std::find(sent.begin(), sent.end(), request) != sent.end();
  }

  // The returned function holds a pointer to this object, so the fake must outlive the switch.
  // Both tests declare it first, so it is destroyed last.
  SceneSwitch::Call call() {
    return [this](std::string type, json::Value data, Link::Reply reply) {
      std::unique_lock lock(mu);
      sent.push_back(type + (data.IsNull() ? "" : " " + text(data)));
      CallResult result;
      // A request made while not connected is still recorded and answered, but the two Set
      // branches below then leave the transition and the program as they were.
      result.status = connected ? CallResult::Status::kOk : CallResult::Status::kNotConnected;
      result.answeredAt = std::chrono::steady_clock::now();
      if (type == "GetCurrentSceneTransition") {
        result.data = json::Object::FromMembers(
            {{"transitionName", transition},
             {"transitionKind", transition == "Cut" ? "cut_transition" : "fade_transition"}});
      } else if (type == "GetSceneTransitionList") {
        result.data = read(
            R"({"transitions":[{"transitionName":"Fade","transitionKind":"fade_transition"},{"transitionName":"Cut","transitionKind":"cut_transition"}]})");
      } else if (type == "SetCurrentSceneTransition" && connected) {
        transition = data.Find("transitionName")->AsString();
      } else if (type == "SetCurrentProgramScene" && connected) {
        program = data.Find("sceneName")->AsString();
      }
      // The lock is released before the reply, because the reply may send the next request or read
      // the program, and both lock the same mutex. Holding it here would deadlock.
      lock.unlock();
      reply(result);
    };
  }
};

TEST(SceneSwitch, WithTheStingerOBSCutsAtTheCoverPointAndGetsItsTransitionBack) {
  FakeObs obs;
  int changes = 0;
  SceneSwitch scenes(
      obs.call(),
      [&obs] {
        std::lock_guard lock(obs.mu);
        return obs.program;
      },
      [&changes] { ++changes; });
  obs.program = "Break";
  // The baseline is break with request 4 at version 1. The next state moves to game with request
  // 5, so the switch has to wait for the cover of 5.
  scenes.Begin(read(R"({"scene":"break","stingerRequestId":4})"), 1);
  scenes.StateStored(read(R"({"scene":"game","stingerRequestId":5})"), 2, read(kConfig));
  // The cut is made ready; nothing switches before the cover.
  EXPECT_EQ(obs.transition, "Cut");
  EXPECT_EQ(obs.sent.back(), R"(SetCurrentSceneTransition {"transitionName":"Cut"})");
  // Another stinger's report, and an older version of the state, do nothing.
  scenes.Covered(4, 1000, std::chrono::steady_clock::now());
  scenes.StateStored(read(R"({"scene":"break","stingerRequestId":4})"), 1, read(kConfig));
  // Still the three requests made while preparing: the report for request 4 and version 1 arriving
  // after version 2 added none.
  EXPECT_EQ(obs.sent.size(), 3U);
  EXPECT_TRUE(scenes.LastSwitch().IsNull());

  // Kept in a variable so that the event below can be placed exactly 40 ms after the cover.
  const auto coverSteady = std::chrono::steady_clock::now();
  scenes.Covered(5, 1'000'000, coverSteady);
  ASSERT_EQ(obs.sent.size(), 4U);
  EXPECT_EQ(obs.sent.back(), R"(SetCurrentProgramScene {"sceneName":"Game"})");
  scenes.Covered(5, 1'000'050, coverSteady);  // a second overlay's report
  EXPECT_EQ(obs.sent.size(), 4U);
  // The fade comes back once the cut has ended.
  scenes.Event("CurrentProgramSceneChanged", read(R"({"sceneName":"Game"})"),
               coverSteady + std::chrono::milliseconds(40));
  // The scene change alone must not restore the fade, since the cut may still be running.
  // SceneTransitionEnded does that.
  EXPECT_EQ(obs.transition, "Cut");
  scenes.Event("SceneTransitionEnded", read(R"({"transitionName":"Cut"})"), coverSteady);
  EXPECT_EQ(obs.transition, "Fade");
  const json::Value last = scenes.LastSwitch();
  // On the server's clock, measured from the cover's steady time.
  const std::int64_t coverAt = last.Find("coverAt")->AsInteger();
  EXPECT_EQ(last.Find("eventAt")->AsInteger() - coverAt, 40);
  // The fake stamps its answer with the real steady time, at or after coverSteady, so only a lower
  // bound can be checked here.
  EXPECT_GE(last.Find("answeredAt")->AsInteger(), coverAt);
  EXPECT_GE(last.Find("requestedAt")->AsInteger(), coverAt);
  EXPECT_TRUE(last.Find("error")->IsNull());
  EXPECT_GT(changes, 0);
}

TEST(SceneSwitch, WithoutTheStingerAtOnceAndWithoutAnOverlayAfterTheLimit) {
  FakeObs obs;
  // The last argument shortens the wait for a cover report to 50 ms, so the case without an
  // overlay is over quickly.
  SceneSwitch scenes(
      obs.call(),
      [&obs] {
        std::lock_guard lock(obs.mu);
        return obs.program;
      },
      [] {}, std::chrono::milliseconds(50));
  scenes.Begin(read(R"({"scene":"break"})"), 1);
  scenes.StateStored(read(R"({"scene":"game"})"), 2, read(kConfig));
  // Neither state has a request id, so the switch is made within StateStored itself and there is
  // no cover time to report.
  EXPECT_EQ(obs.sent.back(), R"(SetCurrentProgramScene {"sceneName":"Game"})");
  EXPECT_TRUE(scenes.LastSwitch().Find("coverAt")->IsNull());

  // No overlay reports the cover: the switch is made without it.
  scenes.StateStored(read(R"({"scene":"break","stingerRequestId":1})"), 3, read(kConfig));
  const std::string toBreak = R"(SetCurrentProgramScene {"sceneName":"Break"})";
  // Polls for up to about 10 s (1000 times 10 ms), because this request comes from another thread
  // once the limit has passed.
  for (int i = 0; i < 1000 && !obs.wasSent(toBreak); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(obs.wasSent(toBreak));
  // A second wait is needed: the fake records a request before it replies, so the request can be
  // seen while the error is still null.
  for (int i = 0; i < 1000 && scenes.LastSwitch().Find("error")->IsNull(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(text(*scenes.LastSwitch().Find("error")),
            R"("no overlay reported the stinger's cover point: switched without it")");

  // OBS gone: the error says so, and the transition goes back after the next connect.
  obs.connected = false;
  obs.transition = "Fade";
  scenes.StateStored(read(R"({"scene":"game"})"), 4, read(kConfig));
  // No polling here: the fake answers kNotConnected inside the call, so the error is set when
  // StateStored returns.
  EXPECT_FALSE(scenes.LastSwitch().Find("error")->IsNull());
}

}  // namespace
}  // namespace tarv::broadcast
