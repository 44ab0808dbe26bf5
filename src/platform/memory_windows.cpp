#include <malloc.h>

#include "platform/memory.h"

namespace tarv::platform {

void ReturnFreeMemory() { _heapmin(); }

}  // namespace tarv::platform
