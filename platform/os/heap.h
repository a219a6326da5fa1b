#pragma once
// The process's heap as glibc's allocator keeps it. Every thread that allocates can get an arena
// of its own (up to eight per core), and what is freed in one arena stays there for that arena
// alone: with the program's workers, media and Qt threads, a burst of small allocations (one
// session of thousands of files) left tens of MiB free but held, spread over dozens of arenas.

namespace zt::platform::os {

// Few arenas for the whole process, unless the environment sets the allocator up (MALLOC_ARENA_MAX,
// GLIBC_TUNABLES). Call first thing in main, before any thread starts.
void limitHeapArenas();

// Gives freed heap back to the system, in every arena.
void releaseFreedHeap();

}  // namespace zt::platform::os
