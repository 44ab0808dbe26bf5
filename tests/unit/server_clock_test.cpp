#include "realtime/server_clock.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarv::realtime {
namespace {

TEST(ServerClock, RunsOnTheSteadyClockFromWhereItStarted) {
  const std::int64_t now = ServerNowMillis();
  // The steady time of a reading lies no later than now, and a second on the
  // server's clock is a second of the steady clock.
  EXPECT_LE(SteadyAt(now), std::chrono::steady_clock::now());
  EXPECT_EQ(SteadyAt(now + 1500) - SteadyAt(now), std::chrono::milliseconds(1500));
  EXPECT_GE(ServerNowMillis(), now);
}

TEST(ServerClock, AnswersAPingWithTheServersTimeBesideThePagesOwn) {
  const struct {
    const char* name;
    const char* ping;
    const char* pong;  // compact JSON, or "" for no answer
  } cases[] = {
      {"a page's time", R"({"t":1767225600123.25})", R"({"server":42,"t":1767225600123.25})"},
      {"other members are not echoed", R"({"t":5,"x":"y"})", R"({"server":42,"t":5})"},
      {"no t", R"({"x":1})", ""},
      {"t as text", R"({"t":"5"})", ""},
      {"no object", R"([5])", ""},
      {"null", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pong = ClockPong(json::Read(c.ping, json::Mode::kExactlyOne).value(), 42);
    if (std::string_view(c.pong).empty()) {
      EXPECT_FALSE(pong.has_value());
      continue;
    }
    ASSERT_TRUE(pong.has_value());
    std::string text;
    EXPECT_FALSE(json::Write(*pong, json::Style::kCompact, text));
    EXPECT_EQ(text, c.pong);
  }
}

}  // namespace
}  // namespace tarv::realtime
