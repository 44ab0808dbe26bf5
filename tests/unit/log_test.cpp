/*
 * Checks the log's visible output: the timestamp before an event, whole lines on stderr when many
 * threads write at once, and the line feed that ends a banner on stdout.
 */
#include "util/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "matchers.h"

namespace tarv::log {
namespace {

using tarv::testing::MatchesRegex;

TEST(EventLog, PrefixIsLocalDateAndTime) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // With -1, mktime works out itself whether daylight saving time applies; a wrong fixed value
  // could shift the hour.
  tm.tm_isdst = -1;
  EXPECT_EQ(EventPrefix(std::mktime(&tm)), "2026/01/02 03:04:05 ");
}

TEST(EventLog, LinesFromManyThreadsStayWhole) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        Event("thread " + std::to_string(t) + " line " + std::string(300, 'x'));
    });
  }
  // All threads must finish before the capture is read, or late lines would be missing from the
  // count.
  for (auto& t : threads) t.join();
  std::istringstream out(::testing::internal::GetCapturedStderr());
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines) {
    ASSERT_THAT(line, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                   "thread [0-7] line x{300}"));
  }
  // Catches lost lines, which the pattern check on each line cannot see.
  EXPECT_EQ(lines, 8 * 200);
}

TEST(BannerLog, AddsALineFeedOnlyWhenMissing) {
  ::testing::internal::CaptureStdout();
  Banner("one");
  Banner("two\n");
  Banner("");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "one\ntwo\n\n");
}

}  // namespace
}  // namespace tarv::log
