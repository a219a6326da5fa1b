#pragma once
// The ports that belong to this program and the order in which they are tried by the server
// bind, the scans and the call-endpoint search.

#include <cstdint>
#include <vector>

namespace zt::common {

inline constexpr int kDefaultPort = 51516;
inline constexpr int kOwnPortRangeFirst = 51516;
inline constexpr int kOwnPortRangeLast = 51531;

// A configured port as the program uses it: one outside 1..65535 (0 included) is the default
// port, never a port the system picks nor one cut down to 16 bits.
int usablePort(std::int64_t configuredPort);

// The preferred port when it lies in 1..65535, then, with includeOwnRange, the ports of the
// own range in ascending order that are not already listed.
std::vector<int> buildZentrovePortProbeOrder(int preferredPort, bool includeOwnRange);

// The order for a configured port: a port outside 1..65535 (0 included) is replaced by the
// default port, and the own range follows only for a port inside it. Never empty.
std::vector<int> portProbeOrderFor(int configuredPort);

}  // namespace zt::common
