// The Windows command line of a process: its arguments written so that the
// system's command-line splitting gives them back unchanged.
//
// Plain text work with no system calls, so that it is built and tested on
// every platform. Callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace tarv::platform {

// `args` (the program name first) joined by single blanks, each quoted by
// the Windows rules: an argument that is empty or holds a blank or a tab is
// enclosed in double quotes; a double quote gets a backslash before it; the
// backslashes right before a double quote, or before the closing quote, are
// doubled; every other character stands as it is.
std::string WindowsCommandLine(const std::vector<std::string>& args);

}  // namespace tarv::platform
