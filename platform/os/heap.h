#pragma once
// The process's heap as glibc's allocator keeps it. Every thread that allocates can get an arena
// of its own (up to eight per core), and what is freed in one arena stays there for that arena
// alone; and a large block, once freed, raises the size below which blocks come from the arenas
// instead of the system (up to 32 MiB). With the program's workers, media and Qt threads, bursts
// of allocations (a session of thousands of files, a long text) left tens of MiB free but held.

namespace zt::platform::os {

// Few arenas for the whole process, and a fixed size from which blocks are the system's (given
// back as soon as they are freed); unless the environment sets the allocator up
// (MALLOC_ARENA_MAX, GLIBC_TUNABLES). Call first thing in main, before any thread starts.
void setUpHeap();

// Gives freed heap back to the system, in every arena.
void releaseFreedHeap();

}  // namespace zt::platform::os
