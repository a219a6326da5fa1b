/*
 * Builds the list of ports to try from a configured number. portProbeOrderFor makes the number
 * usable first, so its list starts with a valid port even when the configured one is not.
 */
#include "common/model/ports.h"

#include <algorithm>

namespace zt::common {

namespace {

bool isValidPort(int port) {
  return port >= 1 && port <= 65535;
}

bool isOwnPort(int port) {
  return port >= kOwnPortRangeFirst && port <= kOwnPortRangeLast;
}

}  // namespace

std::vector<int> buildZentrovePortProbeOrder(int preferredPort, bool includeOwnRange) {
  std::vector<int> ports;
  if (isValidPort(preferredPort)) ports.push_back(preferredPort);
  if (!includeOwnRange) return ports;
  for (int port = kOwnPortRangeFirst; port <= kOwnPortRangeLast; ++port) {
    // A preferred port inside the range is not listed twice: 51520 gives 51520, 51516 to 51519,
    // then 51521 to 51531.
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

int usablePort(std::int64_t configuredPort) {
  return configuredPort >= 1 && configuredPort <= 65535 ? static_cast<int>(configuredPort)
                                                        : kDefaultPort;
}

std::vector<int> portProbeOrderFor(int configuredPort) {
  const int port = usablePort(configuredPort);
  return buildZentrovePortProbeOrder(port, isOwnPort(port));
}

}  // namespace zt::common
