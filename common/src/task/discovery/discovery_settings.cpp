/*
 * Keeps the process's single set of counters, built on the first call.
 */
#include "common/src/task/discovery/discovery_settings.h"

namespace zt::common::discovery {

DiscoveryCounters& discoveryCounters() {
  static DiscoveryCounters counters;
  return counters;
}

}  // namespace zt::common::discovery
