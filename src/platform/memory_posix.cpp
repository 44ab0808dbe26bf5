#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarv::platform {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  // Also gives back whole free pages inside the heap, not only its top.
  malloc_trim(0);
#endif
}

}  // namespace tarv::platform
