// Giving memory that the program has freed back to the system.
//
// The C library keeps freed memory for later allocations; after many large
// blocks are freed (a journal rewrite, a burst of big documents), that keeps
// the process's resident size at its peak. Callable from any thread; may
// take a few milliseconds on a large heap, so it is called off the request
// paths.
#pragma once

namespace tarv::platform {

// Sets the allocator up so that what the program frees can go back to the
// system: a large block as soon as it is freed, the rest at the next
// ReturnFreeMemory, whichever thread used it. Called once at start, before
// other threads run.
void KeepFreeMemoryReturnable();

// Returns what the allocator can of its free memory to the system. Does
// nothing where the allocator has no such operation.
void ReturnFreeMemory();

}  // namespace tarv::platform
