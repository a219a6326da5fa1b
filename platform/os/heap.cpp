#include "platform/os/heap.h"

#include <malloc.h>

namespace zt::platform::os {
namespace {

// Enough that the busiest threads rarely wait for one another's allocations (each thread also
// keeps a small cache of its own), few enough that freed memory is found again.
constexpr int kHeapArenas = 4;

}  // namespace

void limitHeapArenas() {
  ::mallopt(M_ARENA_MAX, kHeapArenas);
}

void releaseFreedHeap() {
  ::malloc_trim(0);
}

}  // namespace zt::platform::os
