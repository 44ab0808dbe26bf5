/*
 * Tests that a cover report is taken once per client and playback, and only for the request id
 * that the state holds at that moment. StingerCover fetches that id through its first callback and
 * hands each accepted cover to the second as JSON. The rows share one object and run in order, so
 * a result depends on the rows before it.
 */
#include "show/stinger_cover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::show {
namespace {

json::Value read(std::string_view text) {
  return json::Read(text, json::Mode::kExactlyOne).value();
}

TEST(StingerCover, OneCoverPerPlaybackAndClientForTheRequestThatTheStateHolds) {
  // The callback reads this variable by reference, so setting it in the loop changes the state
  // that the next report is checked against.
  std::optional<double> current = 3;
  std::vector<std::string> told;
  StingerCover covers([&current] { return current; },
                      [&told](const json::Value& payload) {
                        std::string text;
                        EXPECT_FALSE(json::Write(payload, json::Style::kCompact, text));
                        told.push_back(text);
                      });
  const auto t0 = StingerCover::Clock::now();
  const struct {
    const char* name;
    std::optional<double> current;
    std::uint64_t client;
    std::string payload;
    bool taken;
  } cases[] = {
      {"the overlay reports the playback", 3, 7, R"({"requestId":3})", true},
      {"a repeat", 3, 7, R"({"requestId":3})", false},
      {"a repeat written as a fraction", 3, 7, R"({"requestId":3.0})", false},
      {"a second overlay", 3, 8, R"({"requestId":3})", true},
      {"an earlier request", 3, 9, R"({"requestId":2})", false},
      {"a later request than the state's", 3, 9, R"({"requestId":4})", false},
      {"a request as text", 3, 9, R"({"requestId":"3"})", false},
      {"no request", 3, 9, R"({})", false},
      {"no object", 3, 9, R"([3])", false},
      {"a state without a request", std::nullopt, 9, R"({"requestId":3})", false},
      {"the next playback", 4, 7, R"({"requestId":4,"extra":true})", true},
      {"the one before it again, after an undo", 3, 7, R"({"requestId":3})", true},
  };
  std::int64_t at = 1765800000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = c.current;
    // A new time for each row, so that an accepted cover cannot be mistaken for an earlier one.
    ++at;
    const auto cover = covers.Report(c.client, read(c.payload), at, t0);
    ASSERT_EQ(cover.has_value(), c.taken);
    if (!cover) continue;
    EXPECT_EQ(cover->client, c.client);
    EXPECT_EQ(cover->at, at);
    EXPECT_EQ(covers.Latest()->requestId, *c.current);
    // The id is a double and is cast to int first, because std::to_string would write 3.0 as
    // "3.000000".
    EXPECT_EQ(told.back(), R"({"at":)" + std::to_string(at) + R"(,"client":)" +
                               std::to_string(c.client) + R"(,"requestId":)" +
                               std::to_string(static_cast<int>(*c.current)) + "}");
  }
  // One message for each of the four rows taken, so the refused reports told nobody.
  EXPECT_EQ(told.size(), 4u);
}

}  // namespace
}  // namespace tarv::show
