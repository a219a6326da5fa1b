/*
 * Turns scan requests into worker tasks and the devices that come back into registrations. Global
 * actions order the steps of a scan, while actions on the nearby-device service mark what is
 * running and return the next state. Scan results arrive as a stream that registerAll empties one
 * device at a time, so a scan action ends only when its stream has ended or failed. Multicast
 * works differently: sending gets no answer, and whatever the worker hears comes in through the
 * separate, long-running StartMulticastListener.
 */
#include "app/provider/network/discovery/scan_actions.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "app/provider/favorites/favorites_service.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/network/discovery/discovery_logger.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/ui/home_page_controller.h"
#include "common/model/ports.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/isolate/task_exchange.h"
#include "common/util/logger.h"
#include "platform/async/sleep.h"
#include "platform/state/container.h"

namespace zt::app {

namespace {

using common::Device;

const common::Logger kLog("Zentrove.Discovery");

// Subnet scans of more networks would mostly probe networks peers are not on.
constexpr std::size_t kMaxScannedNetworks = 3;
constexpr auto kLegacyScanDelay = std::chrono::milliseconds(1000);
// The first scan at start can come before the first fetch of the local addresses has run;
// it waits for that fetch, this long at most (a failed fetch leaves the state as it was).
constexpr auto kLocalIpWait = std::chrono::milliseconds(3000);
constexpr auto kLocalIpPoll = std::chrono::milliseconds(20);

const common::ParentIsolateState& workers(platform::state::Ref& ref) {
  return ref.read(common::parentIsolateProvider);
}

platform::AsyncStream<Device> sendScanTask(platform::state::Ref& ref, common::HttpScanTask task) {
  const auto& connector = workers(ref).httpScanDiscovery;
  if (!connector) throw std::logic_error("httpScanDiscovery is not initialized");
  return common::sendTaskAndListenStream<Device>(ref, *connector, std::move(task));
}

// Returns as soon as the message is handed over; there is no result to wait for.
void sendMulticastTask(platform::state::Ref& ref, common::MulticastTask::Kind kind) {
  const auto& connector = workers(ref).multicastDiscovery;
  if (!connector) throw std::logic_error("multicastDiscovery is not initialized");
  common::SendToIsolateData<common::MulticastTask> message;
  message.data = common::MulticastTask{kind};
  connector->sendToIsolate(std::move(message));
}

// Logs and registers each device of a scan's stream, one after the other.
asio::awaitable<void> registerAll(platform::state::Ref& ref,
                                  platform::AsyncStream<Device> devices) {
  while (std::optional<Device> device = co_await devices.next()) {
    // The line is made before the device is moved into the registration. An exception from the
    // stream or a registration leaves the loop and reaches the scan action, which clears its
    // running mark.
    ref.notifier(discoveryLoggerProvider).addLog("[DISCOVER/TCP] " + describeFoundDevice(*device));
    RegisterDeviceAction registration(std::move(*device));
    co_await ref.dispatchAsync(nearbyDevicesProvider, std::move(registration));
  }
}

// The subnet scans of one smart scan run side by side; the first failure is reported after
// all of them have ended.
struct ScanProgress {
  std::size_t left;
  std::exception_ptr firstFailure;
  asio::steady_timer done;
  ScanProgress(asio::any_io_executor executor, std::size_t count) : left(count), done(executor) {
    // Never expires by itself: the timer serves as a signal, and cancelling it wakes the waiter.
    done.expires_at(asio::steady_timer::time_point::max());
  }
};

// Runs detached, so no caller would receive an exception; it is stored in progress instead.
asio::awaitable<void> runCounted(platform::state::Ref& ref, StartLegacyScan scan,
                                 std::shared_ptr<ScanProgress> progress) {
  try {
    co_await ref.dispatchAsync(nearbyDevicesProvider, std::move(scan));
  } catch (...) {
    // First in time, not in list order: if the second scan fails before the first one does, the
    // second one's error is reported.
    if (!progress->firstFailure) progress->firstFailure = std::current_exception();
  }
  // Counts down after failures too, since a scan left uncounted would keep the waiter suspended
  // for good. The last one to end wakes it.
  if (--progress->left == 0) progress->done.cancel();
}

std::vector<int> configuredPortOrder(const SettingsState& settings) {
  return common::portProbeOrderFor(static_cast<int>(settings.port));
}

}  // namespace

// Goes from the cheapest scan to the widest: announcement, favourites, then the subnets, with the
// checks between them deciding whether the last step is worth running.
asio::awaitable<void> StartSmartScan::reduce() {
  platform::state::Ref& container = ref();
  container.dispatch(nearbyDevicesProvider, StartMulticastScan());

  std::vector<FavoriteDevice> favorites = container.read(favoritesProvider);
  const bool https = container.read(settingsProvider).https;
  StartFavoriteScan favoriteScan(std::move(favorites), https);
  co_await container.dispatchAsync(nearbyDevicesProvider, std::move(favoriteScan));

  if (!_forceLegacy) {
    // The favourite scan has ended by now, but answers to the announcement are awaited nowhere;
    // this gives them a second to fill the list. A forced scan skips the delay and both checks.
    co_await platform::sleepFor(kLegacyScanDelay);
    bool stop = false;
    if (!container.read(nearbyDevicesProvider).devices.empty()) {
      emitMessage(
          "Already found devices. This network seem to work, no need to start legacy scan.");
      stop = true;
    }
    // Read after the delay, so leaving the tab during the scan so far is noticed. stop is
    // collected rather than returned on, so both messages can be emitted.
    if (container.read(homePageControllerProvider).activeTab != HomeTab::send) {
      emitMessage("User left the send tab. No need to start legacy scan.");
      stop = true;
    }
    if (stop) co_return;
  }

  // If the time runs out, the scan goes on with the addresses known then; with none it ends
  // quietly below.
  const auto waitUntil = std::chrono::steady_clock::now() + kLocalIpWait;
  while (!container.read(localIpProvider).initialized &&
         std::chrono::steady_clock::now() < waitUntil) {
    co_await platform::sleepFor(kLocalIpPoll);
  }
  const std::vector<std::string>& localIps = container.read(localIpProvider).localIps;
  // Copies at most the first three: five addresses give three, two give both. The copy also frees
  // the coming await from the provider's list, which may change.
  std::vector<std::string> first(
      localIps.begin(), localIps.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(localIps.size(), kMaxScannedNetworks)));
  if (first.empty()) co_return;
  StartLegacySubnetScan subnetScan(std::move(first));
  co_await container.dispatchAsync(std::move(subnetScan));
}

// An action on the service has to return a state, so the present one is handed back after the
// announcement is sent.
NearbyDevicesState StartMulticastScan::reduce() {
  ref().dispatch(IsolateSendMulticastAnnouncementAction());
  return state();
}

asio::awaitable<NearbyDevicesState> StartFavoriteScan::reduce() {
  if (_favorites.empty()) co_return state();
  platform::state::Ref& container = ref();
  // Needs its own dispatch, because the state this action returns takes effect only at the end,
  // and a waiting refresh must see the flag during the scan.
  container.dispatch(nearbyDevicesProvider, SetRunningFavoriteScanAction(true));

  std::vector<common::discovery::HttpFavoriteTarget> targets;
  for (const FavoriteDevice& favorite : _favorites) {
    // The port order comes from the favourite's own port, whereas the subnet scan uses the port in
    // the settings.
    targets.push_back({favorite.ip, common::portProbeOrderFor(static_cast<int>(favorite.port))});
  }
  std::exception_ptr failure;
  // Asking for the stream is inside the try as well: it throws when the scan worker is not
  // running, and the flag is already set by then.
  try {
    platform::AsyncStream<Device> devices =
        container.dispatch(IsolateFavoriteHttpDiscoveryAction(std::move(targets), _https));
    co_await registerAll(container, std::move(devices));
  } catch (...) {
    failure = std::current_exception();
  }
  // Read again after the scan, since the registrations have changed the state meanwhile; a copy
  // from before would undo them.
  NearbyDevicesState next = state();
  next.runningFavoriteScan = false;
  if (failure) {
    // The failure is what the caller sees; the flag must not stay set behind it.
    container.dispatch(nearbyDevicesProvider, SetRunningFavoriteScanAction(false));
    std::rethrow_exception(failure);
  }
  co_return next;
}

// Starts one scan per local IP side by side and resumes when the last has ended, so a slow network
// does not delay the start of the others.
asio::awaitable<void> StartLegacySubnetScan::reduce() {
  platform::state::Ref& container = ref();
  const SettingsState& settings = container.read(settingsProvider);
  const std::vector<int> ports = configuredPortOrder(settings);
  const bool https = settings.https;
  // A smart scan that gets this far thus announces the device a second time.
  container.dispatch(nearbyDevicesProvider, StartMulticastScan());

  auto progress = std::make_shared<ScanProgress>(container.home().executor(), _localIps.size());
  for (const std::string& ip : _localIps) {
    StartLegacyScan scan(ports, ip, https);
    container.spawnDetached(runCounted(container, std::move(scan), progress));
  }
  // Cancelling a timer nobody waits on has no effect, so the wait is entered only while scans are
  // left. An empty IP list starts at 0 and passes straight through.
  if (progress->left > 0) {
    boost::system::error_code ignored;
    // The cancel ends the wait with an error code, which is the normal wake-up here;
    // redirect_error keeps it from being thrown.
    co_await progress->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (progress->firstFailure) std::rethrow_exception(progress->firstFailure);
}

NearbyDevicesState SetRunningFavoriteScanAction::reduce() {
  NearbyDevicesState next = state();
  next.runningFavoriteScan = _running;
  return next;
}

NearbyDevicesState SetRunningIpsAction::reduce() {
  NearbyDevicesState next = state();
  next.runningIps = _ips;
  return next;
}

asio::awaitable<NearbyDevicesState> StartLegacyScan::reduce() {
  // No suspension lies between this check and the dispatch that adds the mark, so two scans of one
  // IP on the same loop cannot both pass. The second returns at once and still counts as ended in
  // runCounted.
  if (state().runningIps.contains(_localIp)) co_return state();
  platform::state::Ref& container = ref();
  // SetRunningIpsAction replaces the whole set, so it has to include the scans already running:
  // with A running, starting B sets A and B.
  std::set<std::string> running = state().runningIps;
  running.insert(_localIp);
  container.dispatch(nearbyDevicesProvider, SetRunningIpsAction(std::move(running)));

  std::exception_ptr failure;
  try {
    platform::AsyncStream<Device> devices =
        container.dispatch(IsolateInterfaceHttpDiscoveryAction(_localIp, _ports, _https));
    co_await registerAll(container, std::move(devices));
  } catch (...) {
    failure = std::current_exception();
  }
  NearbyDevicesState next = state();
  // Removes only this IP from the set as it is now. If A and B are running and B ends, A remains;
  // the set copied at the start could bring back a scan that has ended since.
  next.runningIps.erase(_localIp);
  if (failure) {
    // The rethrow means next is never returned, so the mark is removed by a dispatch; otherwise
    // this IP could not be scanned again.
    container.dispatch(nearbyDevicesProvider, SetRunningIpsAction(next.runningIps));
    std::rethrow_exception(failure);
  }
  co_return next;
}

// Both kinds of scan are wrapped in HttpScanTask and go through the same worker connector.
platform::AsyncStream<Device> IsolateInterfaceHttpDiscoveryAction::reduce() {
  return sendScanTask(ref(), common::HttpScanTask{_task});
}

platform::AsyncStream<Device> IsolateFavoriteHttpDiscoveryAction::reduce() {
  return sendScanTask(ref(), common::HttpScanTask{_task});
}

void IsolateSendMulticastAnnouncementAction::reduce() {
  sendMulticastTask(ref(), common::MulticastTask::Kind::announcement);
}

void IsolateSendMulticastRestartListenerAction::reduce() {
  sendMulticastTask(ref(), common::MulticastTask::Kind::restartListener);
}

// Stays suspended between devices for as long as the stream lives, so a caller that awaits it does
// not get past it in normal running.
asio::awaitable<void> StartMulticastListener::reduce() {
  platform::state::Ref& container = ref();
  const auto& connector = workers(container).multicastDiscovery;
  if (!connector) throw std::logic_error("multicastDiscovery is not initialized");
  // The worker's broadcast stream calls back synchronously; the registrations run one at a
  // time, in arrival order, from this queue.
  platform::AsyncStream<Device> devices;
  auto sink = devices.sink();
  platform::state::Subscription listening =
      connector->stream().listen([sink](const Device& device) { sink.add(device); });
  while (std::optional<Device> device = co_await devices.next()) {
    // Built before the device is moved away, because both the warning and the log line below need
    // it.
    const std::string line = "[DISCOVER/UDP] " + describeFoundDevice(*device);
    std::exception_ptr failure;
    try {
      RegisterDeviceAction registration(std::move(*device));
      co_await container.dispatchAsync(nearbyDevicesProvider, std::move(registration));
    } catch (...) {
      failure = std::current_exception();
    }
    // One device that cannot be registered must not end the listening for good.
    if (failure) {
      kLog.warning("Could not register " + line, common::describeException(failure));
      continue;
    }
    // Logged only after a successful registration, unlike in registerAll, where the line comes
    // first; a device that failed appears only in the warning.
    container.notifier(discoveryLoggerProvider).addLog(line);
  }
}

}  // namespace zt::app
