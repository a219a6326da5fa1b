#pragma once
// The process's allowance of open descriptors (RLIMIT_NOFILE). Desktop sessions often start
// programs with a soft limit of 1,024 under a far higher hard one; sockets of peers, workers and
// multicast all draw on it.

#include <cstdint>

namespace zt::platform::os {

struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

DescriptorLimit descriptorLimit();

// Raises the soft limit towards the hard one, to at most a ceiling that keeps descriptor tables
// reasonable; never lowers it. Returns the soft limit now in force.
std::uint64_t raiseDescriptorLimit();

}  // namespace zt::platform::os
