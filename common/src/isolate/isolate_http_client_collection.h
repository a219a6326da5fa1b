#pragma once
// A worker's pair of HTTP clients, made by the snapshot's factory: the discovery client with
// the snapshot's discovery time-out for probes and short requests, the long-lived client
// (30 days) for uploads. Rebuilt when the factory, the security context or the discovery
// time-out of the snapshot changes; a request under way finishes on the client it started on.

#include <memory>

#include "common/src/isolate/custom_http_client.h"
#include "platform/state/container.h"

namespace zt::common {

struct IsolateHttpClientCollection {
  std::shared_ptr<CustomHttpClient> discoveryClient{};
  std::shared_ptr<CustomHttpClient> longLivedClient{};

  bool operator==(const IsolateHttpClientCollection&) const = default;
};

IsolateHttpClientCollection computeWorkerHttpClients(platform::state::ViewRef& ref);

// In a worker's container (needs syncProvider).
inline const platform::state::ViewProvider<IsolateHttpClientCollection> httpProvider{
    computeWorkerHttpClients};

}  // namespace zt::common
