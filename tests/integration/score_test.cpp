// The score action of button panels against the real binary: a press up
// stops at the wins the set's format needs, a press down at 0, a press that
// changes nothing makes no new version, and bad requests change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "json/value.h"
#include "json_text.h"
#include "server_process.h"

namespace tarv::testing {
namespace {

// Gives each test a server of its own, so the version, the history and the file it looks at come
// from its own requests alone. A test first stores a players' row, through putRow or a PUT of the
// whole document, and then sends presses to /api/score. Besides the answer itself it reads back
// what the press left behind: the ETag, the number of history entries or the state's file on disk.
// Presses build on one another, so their order within a test matters.
class Score : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both calls write config files, so they come before the start that is to find them.
    port_ = server_.UseFreePort();
    server_.SkipUpdateCheck();
    ASSERT_TRUE(server_.StartServing()) << server_.Stderr();
  }
  void TearDown() override { EXPECT_EQ(server_.Stop(), 0); }

  // Replaces the whole document, so whatever earlier rows held is gone. A failed ASSERT here
  // leaves only this helper; the calling test runs on.
  void putRow(const std::string& row) {
    ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, R"({"tarv":[)" + row + "]}").status, 200);
  }
  std::string etag() const { return Fetch(port_, "GET", "/api/state").header("ETag"); }
  std::size_t changes() const {
    const json::Value listing = ParseJSON(Fetch(port_, "GET", "/api/state/history").body);
    return listing.Find("history")->AsArray().size();
  }
  std::string stateFile() const { return ReadFile(server_.data("json/tarv-state.json")); }

  ServerProcess server_;
  int port_ = 0;
};

TEST_F(Score, PressesStopAtTheWinsTheFormatNeeds) {
  // The cap is more than half of bestOf's games, games / 2 + 1 in whole numbers: 5 gives 3, 4
  // gives 3 as well (2 wins each would decide nothing), 1 gives 1. For firstTo it is the number
  // itself. Each format is pasted into the row as raw JSON, hence the quotes inside "bestOf 3".
  const struct {
    const char* format;
    std::vector<std::string> answers;  // of five presses of player 1 up
  } cases[] = {
      {R"({"type":"bestOf","games":5})", {"1", "2", "3", "3", "3"}},
      {R"({"type":"bestOf","games":4})", {"1", "2", "3", "3", "3"}},
      {R"({"type":"bestOf","games":1})", {"1", "1", "1", "1", "1"}},
      {R"({"type":"firstTo","games":2})", {"1", "2", "2", "2", "2"}},
      // A format of the wrong shape is no format: no cap.
      {R"({"type":"bestOf","games":100})", {"1", "2", "3", "4", "5"}},
      {R"({"type":"firstTo","games":2.5})", {"1", "2", "3", "4", "5"}},
      {R"("bestOf 3")", {"1", "2", "3", "4", "5"}},
      {"null", {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    putRow(std::string(R"({"pScore1":0,"pScore2":1,"format":)") + c.format + "}");
    for (const std::string& expected : c.answers) {
      const std::string before = etag();
      const std::size_t kept = changes();
      const HttpResult r = Fetch(port_, "POST", "/api/score?player=1&by=1");
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.body, expected);
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      // The answer carries the version the press left, so a client needs no second request to
      // learn it.
      EXPECT_EQ(r.header("ETag"), etag());
      // A press at the cap stores nothing: no version, no history entry.
      const bool changed = r.header("ETag") != before;
      // Version and history move together: one more entry when the ETag changed, none when it did
      // not.
      EXPECT_EQ(changes(), kept + (changed ? 1 : 0));
    }
    // Five presses for player 1 leave the other player's score as it was stored.
    EXPECT_EQ(Fetch(port_, "GET", "/api/state/value?path=/tarv/0/pScore2").body, "1");
  }
}

TEST_F(Score, StepsUpAndDownAndFromAnOlderScore) {
  putRow(R"({"pScore1":5,"format":{"type":"firstTo","games":3}})");
  // The presses run in turn on one row with a cap of 3. Player 1 stays at 5 and then goes to 4;
  // player 2 goes from absent to 2, from 2 + 5 = 7 back to 3, from 3 - 9 = -6 up to 0, and stays
  // there. The plus is written %2B because a bare + in a query can be read as a space.
  const struct {
    const char* target;
    const char* answer;
  } presses[] = {
      {"/api/score?player=2&by=-1", "0"},    // absent, down: stays absent
      {"/api/score?player=1", "5"},          // past the cap already: stays
      {"/api/score?player=1&by=-1", "4"},    // down goes
      {"/api/score?player=2&by=%2B2", "2"},  // absent counts as 0; "+2"
      {"/api/score?player=2&by=5", "3"},     // a step past the cap stops at it
      {"/api/score?player=2&by=-9", "0"},    // and down at 0
      {"/api/score?player=2&by=-1", "0"},
  };
  for (const auto& p : presses) {
    SCOPED_TRACE(p.target);
    const HttpResult r = Fetch(port_, "POST", p.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, p.answer);
  }
  // Recorded as the add action is, with its client.
  const json::Value listing = ParseJSON(Fetch(port_, "GET", "/api/state/history").body);
  // The newest entry comes first. The last press found 0 and stored nothing, so this is the one
  // before it, by=-9, which took 3 to 0.
  const json::Value& newest = listing.Find("history")->AsArray()[0];
  EXPECT_EQ(CompactJSON(*newest.Find("by")), R"("add")");
  EXPECT_EQ(CompactJSON(*newest.Find("patch")),
            R"([{"op":"test","path":"/tarv/0/pScore2","value":3},)"
            R"({"op":"replace","path":"/tarv/0/pScore2","value":0}])");
}

TEST_F(Score, IfMatchHoldsForTheCurrentVersionOnly) {
  putRow(R"({"pScore1":0})");
  const std::string current = etag();
  // This press makes a new version, so the same tag is out of date for the next one, which must
  // not bring the score to 2.
  EXPECT_EQ(Fetch(port_, "POST", "/api/score?player=1", {{"If-Match", current}}).body, "1");
  const HttpResult stale = Fetch(port_, "POST", "/api/score?player=1", {{"If-Match", current}});
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(Fetch(port_, "GET", "/api/state/value?path=/tarv/0/pScore1").body, "1");
}

TEST_F(Score, RefusalsChangeNothing) {
  const struct {
    const char* name;
    const char* state;
    const char* method;
    const char* target;
    HeaderList headers;
    int status;
    const char* message;
  } cases[] = {
      {"no player",
       R"({"tarv":[{}]})",
       "POST",
       "/api/score",
       {},
       400,
       "the query needs player=1 or player=2"},
      {"player 3",
       R"({"tarv":[{}]})",
       "POST",
       "/api/score?player=3",
       {},
       400,
       "the query needs player=1 or player=2"},
      {"a part of a game",
       R"({"tarv":[{}]})",
       "POST",
       "/api/score?player=1&by=0.5",
       {},
       400,
       "by is not a whole number"},
      {"not a number",
       R"({"tarv":[{}]})",
       "POST",
       "/api/score?player=1&by=one",
       {},
       400,
       "by is not a whole number"},
      {"no row",
       R"({"tarv":[]})",
       "POST",
       "/api/score?player=1",
       {},
       409,
       "the state has no players' row (/tarv/0)"},
      {"a row that is no object",
       R"({"tarv":["x"]})",
       "POST",
       "/api/score?player=1",
       {},
       409,
       "the state has no players' row (/tarv/0)"},
      {"a score that is text",
       R"({"tarv":[{"pScore1":"2"}]})",
       "POST",
       "/api/score?player=1",
       {},
       409,
       "pScore1 is not a number"},
      {"stale version",
       R"({"tarv":[{}]})",
       "POST",
       "/api/score?player=1",
       {{"If-Match", "\"7\""}},
       412,
       "Precondition Failed"},
      {"another site's page",
       R"({"tarv":[{}]})",
       "POST",
       "/api/score?player=1",
       {{"Origin", "http://evil.example"}},
       403,
       "Forbidden"},
      {"GET", R"({"tarv":[{}]})", "GET", "/api/score?player=1", {}, 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case stores its own state first, so the file and version compared below are taken
    // after this PUT and only the refused request can change them.
    ASSERT_EQ(Fetch(port_, "PUT", "/api/state", {}, c.state).status, 200);
    const std::string before = stateFile();
    const std::string version = etag();
    const HttpResult r = Fetch(port_, c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, std::string(c.message) + "\n");
    // The file is compared as well as the version, so a write that kept the old ETag would show
    // too.
    EXPECT_EQ(stateFile(), before);
    EXPECT_EQ(etag(), version);
  }
}

}  // namespace
}  // namespace tarv::testing
