// The process itself and the programs it starts: its own limits, its
// environment, and starting another program without waiting for it.
//
// Everything here may be called from any thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace tarv::platform {

// Raises the soft limit of open files (descriptors: files and sockets) to
// the hard limit, so that thousands of clients are not refused by a default
// of 1024, and returns the limit now in force. Never fails: a limit that
// cannot be raised stays as it is. Where there is no such limit (Windows,
// whose sockets are bounded by memory alone) a fixed figure of the usual
// size: what the server divides between other devices and this machine.
std::size_t RaiseOpenFileLimit();

// The value of the environment variable `name` as it is now (UTF-8), or
// nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// Starts `program` with `args` (the program name not among them), found on
// the search path, directly and not through a shell: no character of an
// argument has a special meaning. The new process inherits the environment,
// has the null device as standard input, output and error, and none of this
// process's other files or sockets. Returns once it has been started; it is
// never waited for, and leaves nothing behind when it ends. Fails with
// "exec <program>: <system text>" when it cannot be started, a program not
// found on the search path included.
Error StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarv::platform
