/*
 * Checks how LoadUpNext moves the first queued match into the first players' row, and which states
 * it refuses. States are parsed from JSON text and passed in; the Ruling that comes back carries a
 * status with either a new state and an answer, or a message. JSON results are compared as compact
 * text, so a stray or missing member in the row fails the test too.
 */
#include "show/up_next.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::show {
namespace {

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

// Expected strings must list object keys in sorted order: a format read as type then games comes
// out as games then type.
std::string text(const json::Value& v) { return json::Write(v, json::Style::kCompact).value(); }

TEST(UpNext, LoadTakesTheFirstMatchWholeIntoTheRowAndDropsIt) {
  const json::Value state = read(R"({
    "scene": "break",
    "tarv": [{"pName1": "Old", "pScore1": 2, "pScore2": 1, "pLosers1": true, "pLosers2": false,
              "pHandle1": "@old", "pTeam2": "Old Team", "phase": "Top 8", "event": "kept",
              "format": {"type": "bestOf", "games": 3}}, {"second": "row"}],
    "upNext": [
      {"p1": {"name": "Aki", "team": "Red", "teamImage": "red.png", "memberImage": "aki.png",
              "standingImage": "aki-full.png", "handle": "@aki", "pronouns": "she/her"},
       "p2": {"name": "Bo", "handle": null},
       "round": "Winners Final", "format": {"type": "firstTo", "games": 3}},
      {"p1": {"name": "Cy"}, "p2": {"name": "Di"}, "round": "Losers Final"}
    ]})");
  // The old row holds scores, a losers flag, a handle and a team, so anything left over would
  // show. Members the match lacks, or gives as null like Bo's handle, become empty text, while
  // event and phase stay because a match does not set them.
  const Ruling load = LoadUpNext(state);
  ASSERT_EQ(load.status, 200) << load.message;
  EXPECT_EQ(text(*load.state.Find("tarv")),
            R"([{"event":"kept","format":{"games":3,"type":"firstTo"},"pHandle1":"@aki",)"
            R"("pHandle2":"","pLosers1":false,"pLosers2":false,"pMemberImage1":"aki.png",)"
            R"("pMemberImage2":"","pName1":"Aki","pName2":"Bo","pPronouns1":"she/her",)"
            R"("pPronouns2":"","pScore1":0,"pScore2":0,"pStandingImage1":"aki-full.png",)"
            R"("pStandingImage2":"","pTeam1":"Red","pTeam2":"","pTeamImage1":"red.png",)"
            R"("pTeamImage2":"","phase":"Top 8","round":"Winners Final"},{"second":"row"}])");
  EXPECT_EQ(text(*load.state.Find("upNext")),
            R"([{"p1":{"name":"Cy"},"p2":{"name":"Di"},"round":"Losers Final"}])");
  EXPECT_EQ(text(*load.state.Find("scene")), R"("break")");
  EXPECT_EQ(text(*load.answer.Find("left")), "1");
  EXPECT_EQ(text(*load.answer.Find("loaded")), text(state.Find("upNext")->AsArray()[0]));

  // The next has no format: the row's stays.
  const Ruling next = LoadUpNext(load.state);
  ASSERT_EQ(next.status, 200);
  const json::Value& row = next.state.Find("tarv")->AsArray()[0];
  EXPECT_EQ(text(*row.Find("format")), R"({"games":3,"type":"firstTo"})");
  EXPECT_EQ(text(*row.Find("pName1")), R"("Cy")");
  EXPECT_EQ(text(*row.Find("pHandle1")), R"("")");
  EXPECT_EQ(text(*next.state.Find("upNext")), "[]");
  EXPECT_EQ(text(*next.answer.Find("left")), "0");
}

TEST(UpNext, RefusedWhenThereIsNothingToLoadOrNoRowToLoadInto) {
  // The player cases show that an empty object counts as a player: {"p1":{}} is refused for p2,
  // not for p1. The two row cases use a valid match, so only the row can be the reason.
  const struct {
    const char* name;
    const char* state;
    const char* message;
  } cases[] = {
      {"empty", R"({"tarv":[{}],"upNext":[]})", "up next is empty"},
      {"absent", R"({"tarv":[{}]})", "up next is empty"},
      {"no list", R"({"tarv":[{}],"upNext":{"p1":{}}})", "upNext is not a list"},
      {"a match that is no object", R"({"tarv":[{}],"upNext":["Aki vs Bo"]})",
       "upNext/0 is not a match"},
      {"a player that is no object", R"({"tarv":[{}],"upNext":[{"p1":"Aki","p2":{}}]})",
       "upNext/0/p1 is not a player"},
      {"a player missing", R"({"tarv":[{}],"upNext":[{"p1":{}}]})", "upNext/0/p2 is not a player"},
      {"a member that is not text", R"({"tarv":[{}],"upNext":[{"p1":{},"p2":{"team":5}}]})",
       "upNext/0/p2/team is not text"},
      {"no row", R"({"tarv":[],"upNext":[{"p1":{},"p2":{}}]})",
       "the state has no players' row (/tarv/0)"},
      {"a row that is no object", R"({"tarv":[1],"upNext":[{"p1":{},"p2":{}}]})",
       "the state has no players' row (/tarv/0)"},
      {"no state object", "[]", "the state is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ruling ruling = LoadUpNext(read(c.state));
    EXPECT_EQ(ruling.status, 409);
    // The refusals share one status, so only the message tells them apart.
    EXPECT_EQ(ruling.message, c.message);
  }
}

}  // namespace
}  // namespace tarv::show
