// Console output: the operating system's side of the loggers.
//
// Callable from any thread. Nothing here buffers: each call is handed to the
// operating system at once.
#pragma once

#include <string_view>

namespace tarv::platform {

enum class Stream { kOut, kErr };

// Writes all of `text` to standard output or standard error, in one system
// call where the operating system takes it whole. Write errors are ignored: a
// closed console must not stop the program.
void WriteToConsole(Stream stream, std::string_view text);

}  // namespace tarv::platform
