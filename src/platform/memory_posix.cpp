#include "platform/memory.h"

// Any header of the C library defines __GLIBC__; without one before the test
// below, the test is false and nothing here would be built in.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarv::platform {

void KeepFreeMemoryReturnable() {
#if defined(__GLIBC__)
  // One arena for every thread: malloc_trim gives back the free pages inside
  // each arena but not the free top of a thread's own arena, so a thread
  // that freed a burst (the journal rewrite) kept it resident. The threads
  // that allocate much are few, and the small blocks come from each
  // thread's cache without the arena's lock.
  mallopt(M_ARENA_MAX, 1);
  // glibc raises both thresholds to the size of the largest block freed so
  // far (up to 32 MB and 64 MB), after which large blocks come from the
  // arena and stay there when freed. Set once, the thresholds stay: a large
  // block has a mapping of its own, given back when it is freed.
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
