#pragma once
// The three discovery workers: "HttpScanDiscoveryIsolate" (subnet and favourite scans, each
// task answered by a stream of devices and one final item), "HttpTargetDiscoveryIsolate" (one
// address; nothing sends it a task, it only follows the snapshots) and
// "MulticastDiscoveryIsolate" (listens from its start, sends every device it hears, takes
// bare announcement and restart tasks).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/model/device.h"
#include "common/model/discovery_tasks.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/isolate/isolate_messages.h"
#include "common/src/isolate/start_isolate.h"
#include "common/src/task/discovery/http_scan_discovery_service.h"
#include "common/src/task/discovery/multicast_service.h"
#include "platform/state/provider.h"

namespace zt::common {

using HttpScanChannel = IsolateChannel<IsolateTaskStreamResult<Device>, IsolateTask<HttpScanTask>>;
using HttpTargetChannel =
    IsolateChannel<IsolateTaskStreamResult<Device>, IsolateTask<HttpTargetTask>>;
using MulticastChannel = IsolateChannel<Device, MulticastTask>;

asio::awaitable<void> setupHttpScanDiscoveryIsolate(HttpScanChannel& channel);
asio::awaitable<void> setupHttpTargetDiscoveryIsolate(HttpTargetChannel& channel);
asio::awaitable<void> setupMulticastDiscoveryIsolate(MulticastChannel& channel);

// base with the three discovery workers' starters added.
IsolateStarters withDiscoveryIsolateStarters(IsolateStarters base = defaultIsolateStarters());

// The services in a worker's container. The multicast options are the interfaces and timings
// (tests replace them).
extern const platform::state::Provider<discovery::MulticastOptions> multicastOptionsProvider;
extern const platform::state::Provider<std::shared_ptr<discovery::MulticastService>>
    multicastDiscoveryProvider;
extern const platform::state::Provider<std::shared_ptr<discovery::HttpTargetDiscoveryService>>
    httpTargetDiscoveryProvider;
extern const platform::state::Provider<std::shared_ptr<discovery::HttpScanDiscoveryService>>
    httpScanDiscoveryProvider;

}  // namespace zt::common
