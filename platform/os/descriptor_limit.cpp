/*
 * Reads the process's limits on open descriptors and raises the soft one. Both functions turn an
 * unlimited value into the largest 64-bit number, so plain comparisons order it above every finite
 * limit.
 */
#include "platform/os/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace zt::platform::os {
namespace {

// Far beyond what the program uses; an unlimited hard limit is not taken literally.
constexpr std::uint64_t kSoftCeiling = 65'536;

std::uint64_t finite(rlim_t value) {
  return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

}  // namespace

DescriptorLimit descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  return {.soft = finite(limit.rlim_cur), .hard = finite(limit.rlim_max)};
}

std::uint64_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const std::uint64_t soft = finite(limit.rlim_cur);
  // Soft 1,024 under hard 4,096 gives 4,096; under hard 1,048,576 it gives 65,536. The max keeps a
  // soft limit already above the ceiling.
  const std::uint64_t wanted = std::min(finite(limit.rlim_max), std::max(soft, kSoftCeiling));
  if (wanted > soft) {
    rlimit raised = limit;
    raised.rlim_cur = static_cast<rlim_t>(wanted);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
  }
  return soft;
}

}  // namespace zt::platform::os
