// The full path of the running program's executable file.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace tarv::platform {

// Asks the operating system for the absolute path of this process's
// executable, symbolic links resolved where the system does so. Fails with
// the system's error text when the path cannot be determined.
Result<std::filesystem::path> ExecutablePath();

}  // namespace tarv::platform
