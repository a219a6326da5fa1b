/*
 * Decides at each timer tick whether to start a background refresh of the nearby devices. The tick
 * compares the byte counts of the running transfers with those it saw last and holds back until
 * they have stood still long enough. Tick and refresh coroutine share one State through a
 * shared_ptr: the tick sets refreshing and the coroutine clears it, even when the watcher is
 * destroyed in between.
 */
#include "app/provider/network/discovery/nearby_devices_refresh_watcher.h"

#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/receive/progress_notifier.h"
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

// Bytes moved by a session's files: a finished file counts whole, any other by its progress.
template <typename Files>
std::int64_t bytesMoved(const Files& files, const std::string& sessionId,
                        const ProgressNotifier* progress) {
  // A finished file of 1000 bytes and one of 400 bytes at progress 0.5 give 1200. Without a
  // progress source, unfinished files add nothing.
  double total = 0;
  for (const auto& [fileId, file] : files) {
    const auto size = static_cast<double>(file.file.size);
    if (file.status == common::FileStatus::finished) {
      total += size;
    } else if (progress) {
      total += size * progress->getProgress(fileId, sessionId);
    }
  }
  return static_cast<std::int64_t>(total);
}

asio::awaitable<void> runPeriodicRefresh(
    platform::state::Ref& ref, std::shared_ptr<NearbyDevicesRefreshWatcher::State> state) {
  try {
    RefreshNearbyDevicesAction refresh(false, kPeriodicMaxMissed, "periodic");
    co_await ref.dispatchAsync(std::move(refresh));
  } catch (...) {
    kLog.warning("Periodic refresh failed", common::describeException(std::current_exception()));
  }
  // Reached after success and failure alike, since the catch ends the exception; a flag left set
  // would make every later tick return early.
  state->refreshing = false;
}

}  // namespace

ActiveTransfers activeTransferSessions(platform::state::Ref& ref) {
  ActiveTransfers active;
  // Both directions report their bytes to the server's progress.
  const ProgressNotifier* progress = nullptr;
  try {
    progress = &ref.notifier(serverProvider).progress();
    if (const auto& server = ref.read(serverProvider)) {
      for (const auto& [id, session] : server->sessions) {
        if (busy(session.status)) active["receive:" + id] = bytesMoved(session.files, id, progress);
      }
    }
  } catch (const platform::state::ProviderNotInitializedError&) {
  }
  // Has its own try, so outgoing sessions are still counted when the server has not been made.
  // progress is then null and just their finished files add bytes.
  try {
    for (const auto& [id, session] : ref.read(sendProvider)) {
      if (busy(session.status)) active["send:" + id] = bytesMoved(session.files, id, progress);
    }
  } catch (const platform::state::ProviderNotInitializedError&) {
  }
  return active;
}

NearbyDevicesRefreshWatcher::NearbyDevicesRefreshWatcher(platform::state::Ref& ref)
    : NearbyDevicesRefreshWatcher(ref, Options{}) {}

// _timer is declared last, so the state and options that tick() uses are built before it and
// destroyed after it.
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
  const ActiveTransfers active = _options.activeTransfers(_ref);
  if (!active.empty()) {
    const auto now = std::chrono::steady_clock::now();
    // A new or ended session, or bytes moved by any: the transfers are not stuck.
    if (active != _state->blocking) {
      // The first tick that sees a transfer also comes through here, so its waiting time starts at
      // zero.
      _state->blocking = active;
      _state->blockedSince = now;
    }
    // With the default limit, a transfer last seen moving at 0 s blocks the tick at 288 s but not
    // the one at 300 s. blocking is kept, so later ticks pass too until a byte count changes and
    // restarts the wait.
    if (now - _state->blockedSince < _options.stuckTransferLimit) return;
    kLog.fine("Transfer sessions without progress no longer hold back the refresh");
  } else {
    // Without this, a later transfer with the same id and byte count would inherit the old
    // blockedSince and could count as stuck at once.
    _state->blocking.clear();
  }
  // Set before the spawn: were the coroutine to finish first, setting it afterwards would leave
  // the flag on for good.
  _state->refreshing = true;
  _ref.spawnDetached(runPeriodicRefresh(_ref, _state));
}

}  // namespace zt::app
