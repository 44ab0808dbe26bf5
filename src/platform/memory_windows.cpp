#include "platform/memory.h"

#include <malloc.h>

namespace tarv::platform {

void ReturnFreeMemory() { _heapmin(); }

}  // namespace tarv::platform
