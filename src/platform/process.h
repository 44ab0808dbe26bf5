// The process's own limits.
#pragma once

namespace tarv::platform {

// Raises the soft limit of open files to the hard limit, so that thousands
// of clients are not refused by a default of 1024. Does nothing where there
// is no such limit.
void RaiseOpenFileLimit();

}  // namespace tarv::platform
