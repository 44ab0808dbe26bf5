#include "platform/process.h"

namespace tarv::platform {

// Windows sockets are not counted against a per-process file limit.
void RaiseOpenFileLimit() {}

}  // namespace tarv::platform
