/*
 * Table tests for two rules of a match: how many wins a format asks for, and what a score becomes
 * after a step up or down. Both work on their arguments alone, and a missing format or cap is an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "match/format.h"

namespace tarv::match {
namespace {

// Best of n needs n / 2 + 1 wins in whole numbers, so 4 games need 3 and 99 need 50; first to n
// needs n. Games must be a whole number from 1 to 99, where 1.0 counts as whole.
TEST(MatchFormat, WinsNeededOfEveryShape) {
  const struct {
    const char* format;  // JSON
    std::optional<int> wins;
  } cases[] = {
      {R"({"type":"bestOf","games":1})", 1},
      {R"({"type":"bestOf","games":3})", 2},
      {R"({"type":"bestOf","games":4})", 3},
      {R"({"type":"bestOf","games":5})", 3},
      {R"({"type":"bestOf","games":99})", 50},
      {R"({"type":"firstTo","games":3})", 3},
      {R"({"type":"firstTo","games":1.0})", 1},
      {R"({"type":"firstTo","games":99})", 99},
      {"null", std::nullopt},
      {R"("bestOf 5")", std::nullopt},
      {"[5]", std::nullopt},
      {R"({"type":"bestOf","games":0})", std::nullopt},
      {R"({"type":"bestOf","games":100})", std::nullopt},
      {R"({"type":"bestOf","games":2.5})", std::nullopt},
      {R"({"type":"firstTo","games":-3})", std::nullopt},
      {R"({"type":"firstTo","games":"3"})", std::nullopt},
      {R"({"type":"firstTo"})", std::nullopt},
      {R"({"type":"raceTo","games":3})", std::nullopt},
      {R"({"games":3})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const json::Value format = json::Read(c.format, json::Mode::kExactlyOne).value();
    EXPECT_EQ(WinsNeeded(&format), c.wins);
  }
  // A null pointer stands for a format that isn't there and gives the same result as an unusable
  // one.
  EXPECT_EQ(WinsNeeded(nullptr), std::nullopt);
}

// The limits stop a step but never pull a score back. With a cap of 3, 1 + 5 ends at 3, yet a
// score already at 5 stays 5 on a step up and goes to 4 on a step down. Likewise 1 - 4 ends at 0,
// while -2 stays -2.
TEST(MatchFormat, ScoreStopsAtTheCapAndAtZero) {
  const struct {
    const char* name;
    double score, by;
    std::optional<int> cap;
    double expected;
  } cases[] = {
      {"up", 1, 1, 3, 2},
      {"up to the cap", 2, 1, 3, 3},
      {"past the cap", 3, 1, 3, 3},
      {"a step past it", 1, 5, 3, 3},
      {"from past the cap, up", 5, 1, 3, 5},
      {"from past the cap, down", 5, -1, 3, 4},
      {"no cap", 40, 1, std::nullopt, 41},
      {"down", 2, -1, 3, 1},
      {"down at 0", 0, -1, 3, 0},
      {"down past 0", 1, -4, std::nullopt, 0},
      {"from below 0, down", -2, -1, std::nullopt, -2},
      {"by 0", 2, 0, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScoreAfter(c.score, c.by, c.cap), c.expected);
  }
}

}  // namespace
}  // namespace tarv::match
