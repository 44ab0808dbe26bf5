#include <malloc.h>

#include "platform/memory.h"

namespace tarv::platform {

// The C runtime allocates from one heap, which gives a large block a mapping
// of its own already.
void KeepFreeMemoryReturnable() {}

void ReturnFreeMemory() { _heapmin(); }

}  // namespace tarv::platform
