// The show's flow against the real binary: the scene, timer, up-next and
// lower-third actions with their answers and their history entries, their
// refusals, and what the server does by itself on its own clock (a lower
// third going off, a timer's end switching the scene): once, live and across
// a restart. The server runs with TZ set to a zone of a fixed offset, so that
// a time of day is known to the test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "json/value.h"
#include "json_text.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

using namespace std::chrono_literals;

// UTC+9, in the POSIX form that needs no zone files.
constexpr const char* kZone = "JST-9";
constexpr std::int64_t kZoneOffsetMs = 9 * 60 * 60 * 1000;
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
// How long a test waits for what the server does by itself.
constexpr auto kPatience = 30s;

std::string text(const json::Value* v) { return v ? CompactJSON(*v) : "<none>"; }

class Flow : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (running_) {
      EXPECT_EQ(server_.Stop(), 0);
    }
  }

  void start() {
    port_ = server_.UseFreePort();
    server_.SkipUpdateCheck();
    ASSERT_TRUE(server_.StartServing({{"TZ", kZone}})) << server_.Stderr();
    running_ = true;
  }
  void stop() {
    ASSERT_EQ(server_.Stop(), 0);
    running_ = false;
  }
  void restart() {
    stop();
    start();
  }

  HttpResult post(const std::string& target, const HeaderList& headers = {}) const {
    return Fetch(port_, "POST", target, headers);
  }
  void put(const std::string& state) const {
    ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, state).status, 200);
  }
  json::Value state() const {
    const json::Value envelope = ParseJSON(Fetch(port_, "GET", "/api/state").body);
    const json::Value* data = envelope.Find("data");
    return data ? *data : json::Value();
  }
  std::string etag() const { return Fetch(port_, "GET", "/api/state").header("ETag"); }
  std::vector<json::Value> history() const {
    const json::Value listing = ParseJSON(Fetch(port_, "GET", "/api/state/history").body);
    const json::Value* changes = listing.Find("history");
    return changes && changes->IsArray() ? changes->AsArray() : std::vector<json::Value>();
  }
  // How many kept changes the server made by itself.
  int serverChanges() const {
    int n = 0;
    for (const json::Value& change : history()) {
      if (text(change.Find("by")) == R"("server")") {
        EXPECT_EQ(text(change.Find("client")), R"("server")");
        ++n;
      }
    }
    return n;
  }
  // Polls the state until `done` holds for it; false after kPatience.
  // The state file once it holds `part`: a change is seen over HTTP as soon as
  // it is stored, and its file is written a moment later.
  std::string savedState(std::string_view part) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string file = ReadFile(server_.data("json/tarv-state.json"));
    while (file.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      file = ReadFile(server_.data("json/tarv-state.json"));
    }
    return file;
  }
  bool waitForState(const std::function<bool(const json::Value&)>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(state())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void writeState(const std::string& state) const {
    WriteFile(server_.data("json/tarv-state.json"), state);
  }

  ServerProcess server_;
  int port_ = 0;
  bool running_ = false;
};

TEST_F(Flow, EachActionAnswersAndIsRecordedAsTheActionOfItsClient) {
  put(R"({"stingerRequestId":3,"tarv":[{"pName1":"Old","pScore1":2,"pScore2":1,)"
      R"("pLosers1":true}],"upNext":[{"p1":{"name":"Aki","team":"Red"},"p2":{"name":"Bo"},)"
      R"("round":"Winners Final","format":{"type":"bestOf","games":5}}],)"
      R"("lowerThirds":{"items":[{"id":"a","line1":"Aki"},{"id":"b","line1":"Bo"}],"onAir":null}})");
  const struct {
    const char* target;
    std::function<void(const json::Value& answer, const json::Value& state)> check;
  } actions[] = {
      {"/api/scene?name=break",
       [](const json::Value& answer, const json::Value& s) {
         EXPECT_EQ(CompactJSON(answer), R"({"scene":"break","stinger":true})");
         EXPECT_EQ(text(s.Find("scene")), R"("break")");
         EXPECT_EQ(text(s.Find("stingerRequestId")), "4");
       }},
      {"/api/scene?name=casters&stinger=off",
       [](const json::Value& answer, const json::Value& s) {
         EXPECT_EQ(CompactJSON(answer), R"({"scene":"casters","stinger":false})");
         EXPECT_EQ(text(s.Find("stingerRequestId")), "4");
       }},
      {"/api/timers/main/start?ms=60000",
       [](const json::Value& answer, const json::Value& s) {
         EXPECT_EQ(text(answer.Find("mode")), R"("countdown")");
         EXPECT_EQ(text(answer.Find("durationMs")), "60000");
         EXPECT_EQ(text(answer.Find("running")), "true");
         EXPECT_TRUE(answer.Find("startedAtEpochMs")->IsNumber());
         EXPECT_EQ(CompactJSON(*s.Find("timers")->Find("main")), CompactJSON(answer));
       }},
      {"/api/timers/main/pause",
       [](const json::Value& answer, const json::Value&) {
         EXPECT_EQ(text(answer.Find("running")), "false");
         EXPECT_EQ(text(answer.Find("startedAtEpochMs")), "null");
         EXPECT_GE(answer.Find("elapsedMs")->AsDouble(), 0);
       }},
      {"/api/timers/main/add?ms=-90000",
       [](const json::Value& answer, const json::Value&) {
         // Less than it has left: it ends, no further.
         EXPECT_EQ(text(answer.Find("durationMs")), text(answer.Find("elapsedMs")));
       }},
      {"/api/timers/main/reset",
       [](const json::Value& answer, const json::Value&) {
         EXPECT_EQ(text(answer.Find("elapsedMs")), "0");
       }},
      {"/api/timers/main/resume",
       [](const json::Value& answer, const json::Value&) {
         EXPECT_EQ(text(answer.Find("running")), "true");
       }},
      {"/api/timers/main/until?time=19:30",
       [](const json::Value& answer, const json::Value&) {
         EXPECT_EQ(text(answer.Find("mode")), R"("until")");
         // The next 19:30 in UTC+9 after the moment it started.
         const auto started =
             static_cast<std::int64_t>(answer.Find("startedAtEpochMs")->AsDouble());
         const std::int64_t dayStart = (started + kZoneOffsetMs) / kDayMs * kDayMs - kZoneOffsetMs;
         std::int64_t expected = dayStart + (19 * 60 + 30) * 60'000;
         if (expected <= started) expected += kDayMs;
         EXPECT_EQ(text(answer.Find("untilEpochMs")), std::to_string(expected));
       }},
      {"/api/up-next/load",
       [](const json::Value& answer, const json::Value& s) {
         EXPECT_EQ(text(answer.Find("left")), "0");
         EXPECT_EQ(text(answer.Find("loaded")->Find("round")), R"("Winners Final")");
         const json::Value& row = s.Find("tarv")->AsArray()[0];
         EXPECT_EQ(text(row.Find("pName1")), R"("Aki")");
         EXPECT_EQ(text(row.Find("pTeam1")), R"("Red")");
         EXPECT_EQ(text(row.Find("pName2")), R"("Bo")");
         EXPECT_EQ(text(row.Find("pScore1")), "0");
         EXPECT_EQ(text(row.Find("pLosers1")), "false");
         EXPECT_EQ(text(row.Find("round")), R"("Winners Final")");
         EXPECT_EQ(text(row.Find("format")), R"({"games":5,"type":"bestOf"})");
         EXPECT_EQ(text(s.Find("upNext")), "[]");
       }},
      {"/api/lower-thirds/next",
       [](const json::Value& answer, const json::Value& s) {
         EXPECT_EQ(text(answer.Find("onAir")->Find("id")), R"("a")");
         EXPECT_EQ(text(answer.Find("onAir")->Find("until")), "null");
         EXPECT_EQ(text(s.Find("lowerThirds")->Find("onAir")), text(answer.Find("onAir")));
       }},
      {"/api/lower-thirds/take?id=b",
       [](const json::Value& answer, const json::Value&) {
         EXPECT_EQ(text(answer.Find("onAir")->Find("id")), R"("b")");
       }},
      {"/api/lower-thirds/off",
       [](const json::Value& answer, const json::Value& s) {
         EXPECT_EQ(CompactJSON(answer), R"({"onAir":null})");
         EXPECT_EQ(text(s.Find("lowerThirds")->Find("onAir")), "null");
       }},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.target);
    const std::size_t kept = history().size();
    const HttpResult r = post(a.target, {{"X-Client-Name", "Deck"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("ETag"), etag());
    a.check(ParseJSON(r.body), state());
    const std::vector<json::Value> changes = history();
    ASSERT_EQ(changes.size(), kept + 1);
    EXPECT_EQ(text(changes[0].Find("by")), R"("action")");
    EXPECT_EQ(text(changes[0].Find("client")), R"("Deck")");
  }

  // What changes nothing stores nothing: the scene shown, none on air.
  const std::size_t kept = history().size();
  EXPECT_EQ(post("/api/scene?name=casters").body, R"({"scene":"casters","stinger":false})"
                                                  "\n");
  EXPECT_EQ(post("/api/lower-thirds/off").body, R"({"onAir":null})"
                                                "\n");
  EXPECT_EQ(history().size(), kept);
}

TEST_F(Flow, RefusalsChangeNothing) {
  put(R"({"tarv":[{}],"upNext":[],"lowerThirds":{"items":[{"id":"a"}]}})");
  const struct {
    const char* target;
    HeaderList headers;
    int status;
    const char* message;
    const char* method = "POST";
  } cases[] = {
      {"/api/timers/side/start", {}, 404, R"(no timer named "side")"},
      {"/api/timers/main/jump",
       {},
       404,
       "no such timer action: POST /api/timers/<name>/start, pause, resume, reset, add or until"},
      {"/api/timers/main",
       {},
       404,
       "no such timer action: POST /api/timers/<name>/start, pause, resume, reset, add or until"},
      {"/api/timers/main/start/now",
       {},
       404,
       "no such timer action: POST /api/timers/<name>/start, pause, resume, reset, add or until"},
      {"/api/timers/main/start?ms=-1",
       {},
       400,
       "ms: not a whole number of milliseconds from 0 to 86400000"},
      {"/api/timers/main/start?ms=86400001",
       {},
       400,
       "ms: not a whole number of milliseconds from 0 to 86400000"},
      {"/api/timers/main/start?ms=five",
       {},
       400,
       "ms: not a whole number of milliseconds from 0 to 86400000"},
      {"/api/timers/main/add", {}, 400, "the query needs ms=<milliseconds>"},
      {"/api/timers/main/add?ms=1.5",
       {},
       400,
       "ms: not a whole number of milliseconds from -86400000 to 86400000"},
      {"/api/timers/main/add?ms=-86400001",
       {},
       400,
       "ms: not a whole number of milliseconds from -86400000 to 86400000"},
      {"/api/timers/main/until", {}, 400, "the query needs time=HH:MM"},
      {"/api/timers/main/until?time=24:00", {}, 400, "time: not a time of day from 00:00 to 23:59"},
      {"/api/timers/main/until?time=7pm", {}, 400, "time: not a time of day from 00:00 to 23:59"},
      {"/api/scene", {}, 400, "the query needs name=<scene>"},
      {"/api/scene?name=lobby",
       {},
       400,
       R"(name: "lobby" is no scene (starting, game, casters, break, victory, ending))"},
      {"/api/scene?name=break&stinger=yes", {}, 400, "stinger: on or off"},
      {"/api/up-next/load", {}, 409, "up next is empty"},
      {"/api/lower-thirds/take?id=z", {}, 404, R"(no lower third has the id "z")"},
      {"/api/lower-thirds/take", {}, 400, "the query needs id=<lower third>"},
      {"/api/lower-thirds/jump",
       {},
       404,
       "no such lower-third action: POST /api/lower-thirds/next, take?id=<id> or off"},
      {"/api/scene?name=break", {{"Origin", "http://evil.example"}}, 403, "Forbidden"},
      {"/api/timers/main/start", {{"Origin", "http://evil.example"}}, 403, "Forbidden"},
      {"/api/lower-thirds/next", {{"If-Match", "\"7\""}}, 412, "Precondition Failed"},
      {"/api/scene?name=break", {}, 405, "Method Not Allowed", "GET"},
      {"/api/timers/main/start", {}, 405, "Method Not Allowed", "PUT"},
  };
  const std::string file = ReadFile(server_.data("json/tarv-state.json"));
  const std::string version = etag();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult r = Fetch(port_, c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, std::string(c.message) + "\n");
  }
  EXPECT_EQ(ReadFile(server_.data("json/tarv-state.json")), file);
  EXPECT_EQ(etag(), version);
  // And once no item is left: nothing to take.
  put(R"({"lowerThirds":{"items":[]}})");
  EXPECT_EQ(post("/api/lower-thirds/next").status, 409);
}

TEST_F(Flow, ALowerThirdWithSecondsGoesOffByItselfOnce) {
  put(R"({"lowerThirds":{"items":[{"id":"a","line1":"Aki","seconds":1}],"onAir":null}})");
  WsClient client(port_);
  for (int i = 0; i < 4; ++i) client.Read();
  const HttpResult taken = post("/api/lower-thirds/take?id=a");
  ASSERT_EQ(taken.status, 200) << taken.body;
  const json::Value onAir = *ParseJSON(taken.body).Find("onAir");
  EXPECT_EQ(onAir.Find("until")->AsDouble() - onAir.Find("since")->AsDouble(), 1000);
  // Its own update, then the server's, which every client hears of.
  const json::Value first = ParseJSON(client.Read(kPatience));
  EXPECT_EQ(text(first.Find("payload")->Find("lowerThirds")->Find("onAir")), CompactJSON(onAir));
  const json::Value off = ParseJSON(client.Read(kPatience));
  EXPECT_EQ(text(off.Find("type")), R"("state:update")");
  EXPECT_EQ(text(off.Find("payload")->Find("lowerThirds")->Find("onAir")), "null");
  EXPECT_EQ(serverChanges(), 1);
  EXPECT_EQ(text(history()[0].Find("by")), R"("server")");
}

TEST_F(Flow, WhatFellDueWhileTheServerWasStoppedIsDoneAtStartOnce) {
  stop();
  // As a run left them: a lower third and a countdown that ended in the
  // stopped time, and a countdown that has not yet ended.
  writeState(R"({"scene":"game","stingerRequestId":7,)"
             R"("lowerThirds":{"items":[{"id":"a","seconds":5}],)"
             R"("onAir":{"id":"a","since":1000,"until":6000}},)"
             R"("timers":{"main":{"mode":"countdown","durationMs":60000,"elapsedMs":0,)"
             R"("startedAtEpochMs":1000,"running":true,"endScene":"victory","endText":"",)"
             R"("label":""},"later":{"mode":"countdown","durationMs":86400000,"elapsedMs":0,)"
             R"("startedAtEpochMs":4102444800000,"running":true,"endScene":"ending"}}})");
  start();
  ASSERT_TRUE(waitForState([](const json::Value& s) {
    return text(s.Find("scene")) == R"("victory")";
  })) << CompactJSON(state());
  const json::Value after = state();
  // In one change: the scene with the stinger, the timer stopped at its end,
  // the lower third off; the other timer runs on.
  EXPECT_EQ(text(after.Find("stingerRequestId")), "8");
  const json::Value& main = *after.Find("timers")->Find("main");
  EXPECT_EQ(text(main.Find("running")), "false");
  EXPECT_EQ(text(main.Find("elapsedMs")), "60000");
  EXPECT_EQ(text(after.Find("timers")->Find("later")->Find("running")), "true");
  EXPECT_EQ(text(after.Find("lowerThirds")->Find("onAir")), "null");
  EXPECT_EQ(serverChanges(), 1);
  const std::string file = savedState(R"("scene": "victory")");
  EXPECT_NE(file.find(R"("stingerRequestId": 8)"), std::string::npos) << file;

  // Not done again by the next start.
  restart();
  EXPECT_EQ(serverChanges(), 1);
  EXPECT_EQ(text(state().Find("stingerRequestId")), "8");
  EXPECT_EQ(ReadFile(server_.data("json/tarv-state.json")), file);
}

TEST_F(Flow, ATimerWithAnEndSceneSwitchesTheSceneByItselfOnce) {
  // The controller's switch: no stinger.
  ASSERT_EQ(
      Fetch(port_, "PATCH", "/api/config/controller", kMergePatch, R"({"sceneStinger":false})")
          .status,
      200);
  put(R"({"scene":"break","stingerRequestId":2,)"
      R"("timers":{"main":{"mode":"countdown","durationMs":1000,"endScene":"game"}}})");
  WsClient client(port_);
  for (int i = 0; i < 4; ++i) client.Read();
  ASSERT_EQ(post("/api/timers/main/start").status, 200);
  client.Read(kPatience);  // the start
  const json::Value end = ParseJSON(client.Read(kPatience));
  const json::Value& s = *end.Find("payload");
  EXPECT_EQ(text(s.Find("scene")), R"("game")");
  EXPECT_EQ(text(s.Find("stingerRequestId")), "2");
  EXPECT_EQ(text(s.Find("timers")->Find("main")->Find("running")), "false");
  EXPECT_EQ(serverChanges(), 1);
  // Started again, it ends again: a new run.
  ASSERT_EQ(post("/api/scene?name=break").status, 200);
  ASSERT_EQ(post("/api/timers/main/start").status, 200);
  ASSERT_TRUE(
      waitForState([](const json::Value& st) { return text(st.Find("scene")) == R"("game")"; }));
  EXPECT_EQ(serverChanges(), 2);
}

TEST_F(Flow, ATimersRunIsKeptThroughARestart) {
  const auto before = std::chrono::steady_clock::now();
  const HttpResult started = post("/api/timers/main/start?ms=600000");
  ASSERT_EQ(started.status, 200);
  const auto startedAnswer = std::chrono::steady_clock::now();
  const json::Value timer = ParseJSON(started.body);
  restart();
  EXPECT_EQ(CompactJSON(*state().Find("timers")->Find("main")), CompactJSON(timer));
  std::this_thread::sleep_for(200ms);
  const auto pauseSent = std::chrono::steady_clock::now();
  const HttpResult paused = post("/api/timers/main/pause");
  const auto pauseAnswer = std::chrono::steady_clock::now();
  ASSERT_EQ(paused.status, 200);
  // What it ran spans the restart: at least from the start's answer to the
  // pause's request, at most from the start's request to the pause's answer
  // (each side given a second for the clocks' own steps).
  const double ran = ParseJSON(paused.body).Find("elapsedMs")->AsDouble();
  const auto ms = [](auto d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  EXPECT_GE(ran, ms(pauseSent - startedAnswer) - 1000);
  EXPECT_LE(ran, ms(pauseAnswer - before) + 1000);
}

}  // namespace
}  // namespace tarv::testing
