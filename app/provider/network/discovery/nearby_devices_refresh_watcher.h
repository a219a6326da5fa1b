#pragma once
// Refreshes the nearby-device list every 12 seconds (the first tick 12 s after start) while
// no transfer is waiting or sending; periodic refreshes never overlap. A transfer that has
// kept the same sessions waiting or sending for 5 minutes no longer holds the refresh back:
// by then the server has given up on an incoming session without progress, and an upload
// that sends nothing has failed long before, so what is left is a session that will not move.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/async/periodic_timer.h"
#include "platform/state/container.h"

namespace zt::app {

// The ids of the outgoing and incoming sessions that are waiting or sending ("send:<id>",
// "receive:<id>"); services not made yet count as none.
std::set<std::string> activeTransferSessions(platform::state::Ref& ref);

class NearbyDevicesRefreshWatcher {
 public:
  struct Options {
    std::chrono::milliseconds period{12'000};
    std::chrono::milliseconds stuckTransferLimit{5 * 60'000};
    std::function<std::set<std::string>(platform::state::Ref&)> activeTransfers =
        activeTransferSessions;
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
    std::set<std::string> blocking;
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
