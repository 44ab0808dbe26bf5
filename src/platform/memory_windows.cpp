#include <malloc.h>

#include "platform/memory.h"

namespace tarv::platform {

// The Windows heap gives large blocks their own allocations already.
void ReturnLargeBlocksWhenFreed() {}

void ReturnFreeMemory() { _heapmin(); }

}  // namespace tarv::platform
