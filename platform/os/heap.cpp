#include "platform/os/heap.h"

#include <malloc.h>

#include <cstdlib>

namespace zt::platform::os {
namespace {

// Enough that the busiest threads rarely wait for one another's allocations (each thread also
// keeps a small cache of its own), few enough that freed memory is found again.
constexpr int kHeapArenas = 4;

}  // namespace

void limitHeapArenas() {
  // Settings of the allocator given in the environment win.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr || std::getenv("GLIBC_TUNABLES") != nullptr)
    return;
  ::mallopt(M_ARENA_MAX, kHeapArenas);
}

void releaseFreedHeap() {
  ::malloc_trim(0);
}

}  // namespace zt::platform::os
