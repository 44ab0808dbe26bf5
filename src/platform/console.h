// Console output and local time: the operating system's side of the loggers.
//
// Callable from any thread. Nothing here buffers: each call is handed to the
// operating system at once.
#pragma once

#include <ctime>
#include <string_view>

namespace tarv::platform {

enum class Stream { kOut, kErr };

// Writes all of `text` to standard output or standard error, in one system
// call where the operating system takes it whole. Write errors are ignored: a
// closed console must not stop the program.
void WriteToConsole(Stream stream, std::string_view text);

// The broken-down local time of `t`, in the machine's time zone.
std::tm LocalTime(std::time_t t);

}  // namespace tarv::platform
