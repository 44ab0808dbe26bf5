// The two loggers of the program, and the only code that writes to the console.
//
// Event: standard error, each line prefixed with the local date and time
// ("2026/12/15 13:45:07 ") and ended by a line feed. Banner: standard output,
// no prefix. Each call is one write of the whole line, so lines from many
// threads never interleave within a line. Callable from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tarv::log {

// Writes one event-log line: the prefix for now, `line`, a line feed.
void Event(std::string_view line);

// Writes `text` to standard output, adding a line feed when it lacks one.
void Banner(std::string_view text);

// The event-log prefix for `t`: "YYYY/MM/DD HH:MM:SS " in local time.
std::string EventPrefix(std::time_t t);

}  // namespace tarv::log
