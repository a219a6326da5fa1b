#include "platform/os/heap.h"

#include <malloc.h>

#include <cstdlib>

namespace zt::platform::os {
namespace {

// Enough that the busiest threads rarely wait for one another's allocations (each thread also
// keeps a small cache of its own), few enough that freed memory is found again.
constexpr int kHeapArenas = 4;
// Above the blocks a receive gathers for the disk (2 MiB, reused from file to file).
constexpr int kSystemBlockBytes = 4 * 1024 * 1024;

}  // namespace

void setUpHeap() {
  // Settings of the allocator given in the environment win.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr || std::getenv("GLIBC_TUNABLES") != nullptr)
    return;
  ::mallopt(M_ARENA_MAX, kHeapArenas);
  ::mallopt(M_MMAP_THRESHOLD, kSystemBlockBytes);
}

void releaseFreedHeap() {
  ::malloc_trim(0);
}

}  // namespace zt::platform::os
