#pragma once
// What the discovery services of a worker read: the worker's current settings snapshot and
// its current discovery client (both rebuilt by the worker when a snapshot arrives). Every
// operation reads them when it starts; only a multicast listening pass keeps its snapshot.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/src/isolate/custom_http_client.h"
#include "common/src/isolate/sync_state.h"

namespace zt::common::discovery {

using SettingsSource = std::function<SyncState()>;
using ClientSource = std::function<std::shared_ptr<CustomHttpClient>()>;

inline const std::string& ownFingerprint(const SyncState& s) {
  return s.securityContext.certificateHash;
}
inline bool ownHttps(const SyncState& s) {
  return s.protocol == ProtocolType::https;
}

// What the discovery of this process has sent, for the benchmark's figures.
struct DiscoveryCounters {
  std::atomic<std::uint64_t> datagramsSent{0};
  std::atomic<std::uint64_t> registerRequests{0};
  std::atomic<std::uint64_t> infoRequests{0};
};
DiscoveryCounters& discoveryCounters();

}  // namespace zt::common::discovery
