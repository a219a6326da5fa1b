#include "app/provider/network/discovery/nearby_devices_refresh_watcher.h"

#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/server/server_provider.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.Discovery");

constexpr int kPeriodicMaxMissed = 4;

bool busy(common::SessionStatus status) {
  return status == common::SessionStatus::waiting || status == common::SessionStatus::sending;
}

asio::awaitable<void> runPeriodicRefresh(
    platform::state::Ref& ref, std::shared_ptr<NearbyDevicesRefreshWatcher::State> state) {
  try {
    RefreshNearbyDevicesAction refresh(false, kPeriodicMaxMissed, "periodic");
    co_await ref.dispatchAsync(std::move(refresh));
  } catch (...) {
    kLog.warning("Periodic refresh failed", common::describeException(std::current_exception()));
  }
  state->refreshing = false;
}

}  // namespace

std::set<std::string> activeTransferSessions(platform::state::Ref& ref) {
  std::set<std::string> active;
  try {
    for (const auto& [id, session] : ref.read(sendProvider)) {
      if (busy(session.status)) active.insert("send:" + id);
    }
  } catch (const platform::state::ProviderNotInitializedError&) {
  }
  try {
    if (const auto& server = ref.read(serverProvider)) {
      for (const auto& [id, session] : server->sessions) {
        if (busy(session.status)) active.insert("receive:" + id);
      }
    }
  } catch (const platform::state::ProviderNotInitializedError&) {
  }
  return active;
}

NearbyDevicesRefreshWatcher::NearbyDevicesRefreshWatcher(platform::state::Ref& ref)
    : NearbyDevicesRefreshWatcher(ref, Options{}) {}

NearbyDevicesRefreshWatcher::NearbyDevicesRefreshWatcher(platform::state::Ref& ref, Options options)
    : _ref(ref),
      _options(std::move(options)),
      _state(std::make_shared<State>()),
      _timer(ref.home().executor(), _options.period, [this] { tick(); }) {
  _timer.start();
}

NearbyDevicesRefreshWatcher::~NearbyDevicesRefreshWatcher() {
  _state->mounted = false;
  _timer.stop();
}

void NearbyDevicesRefreshWatcher::tick() {
  if (!_state->mounted || _state->refreshing) return;
  const std::set<std::string> active = _options.activeTransfers(_ref);
  if (!active.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (active != _state->blocking) {
      _state->blocking = active;
      _state->blockedSince = now;
    }
    if (now - _state->blockedSince < _options.stuckTransferLimit) return;
    kLog.fine("Transfer sessions without progress no longer hold back the refresh");
  } else {
    _state->blocking.clear();
  }
  _state->refreshing = true;
  _ref.spawnDetached(runPeriodicRefresh(_ref, _state));
}

}  // namespace zt::app
