#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarv::platform {

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // glibc raises both thresholds to the size of the largest block freed so
  // far (up to 32 MB and 64 MB): after one journal rewrite, its text and
  // records of the next one come from a thread's arena instead of their own
  // mappings, and stay resident when freed, since malloc_trim does not give
  // back the free top of a thread's arena. Set once, the thresholds stay.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  // Also gives back whole free pages inside the heap, not only its top.
  malloc_trim(0);
#endif
}

}  // namespace tarv::platform
