#pragma once
// Refreshes the nearby-device list every 12 seconds (the first tick 12 s after start) while
// no transfer is waiting or sending; periodic refreshes never overlap. Transfers whose bytes
// have not moved for 5 minutes no longer hold the refresh back: by then the server has given
// up on an incoming session without progress, and an upload that sends nothing has failed
// long before, so what is left is a session that will not move. A transfer that keeps moving
// holds it back however long it takes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/async/periodic_timer.h"
#include "platform/state/container.h"

namespace zt::app {

// The outgoing and incoming sessions that are waiting or sending ("send:<id>",
// "receive:<id>"), each with the bytes it has moved so far; services not made yet count as
// none.
using ActiveTransfers = std::map<std::string, std::int64_t>;
ActiveTransfers activeTransferSessions(platform::state::Ref& ref);

class NearbyDevicesRefreshWatcher {
 public:
  struct Options {
    std::chrono::milliseconds period{12'000};
    std::chrono::milliseconds stuckTransferLimit{5 * 60'000};
    std::function<ActiveTransfers(platform::state::Ref&)> activeTransfers = activeTransferSessions;
  };

  // Starts the timer; on the container's home loop.
  explicit NearbyDevicesRefreshWatcher(platform::state::Ref& ref);
  NearbyDevicesRefreshWatcher(platform::state::Ref& ref, Options options);
  ~NearbyDevicesRefreshWatcher();

  NearbyDevicesRefreshWatcher(const NearbyDevicesRefreshWatcher&) = delete;
  NearbyDevicesRefreshWatcher& operator=(const NearbyDevicesRefreshWatcher&) = delete;

  bool refreshing() const { return _state->refreshing; }

 public:
  struct State {
    bool refreshing = false;
    bool mounted = true;
    ActiveTransfers blocking;  // as last seen moving
    std::chrono::steady_clock::time_point blockedSince{};
  };

 private:
  void tick();

  platform::state::Ref& _ref;
  Options _options;
  std::shared_ptr<State> _state;
  platform::PeriodicTimer _timer;
};

}  // namespace zt::app
