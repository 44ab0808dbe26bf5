/*
 * Builds each console line as one string, so that it goes out in a single write.
 */
#include "util/log.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"

namespace tarv::log {

std::string EventPrefix(std::time_t t) {
  const std::tm tm = platform::LocalTime(t);
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026/12.
  const int n =
      std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A failed format gives an empty prefix.
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void Event(std::string_view line) {
  std::string text = EventPrefix(std::time(nullptr));
  text += line;
  text += '\n';
  platform::WriteToConsole(platform::Stream::kErr, text);
}

void Banner(std::string_view text) {
  // Text that already ends in a line feed is written without a copy.
  if (!text.empty() && text.back() == '\n') {
    platform::WriteToConsole(platform::Stream::kOut, text);
    return;
  }
  std::string line(text);
  line += '\n';
  platform::WriteToConsole(platform::Stream::kOut, line);
}

}  // namespace tarv::log
