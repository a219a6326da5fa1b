/*
 * Keeps the nearby-device list current by scanning first and pruning after. The refresh notes the
 * time, runs the scan, waits out a grace period and then dispatches two prunes, which judge each
 * device by the service's last-seen times and miss counters. Those maps live in the service beside
 * the state, so a prune can change them even when it returns the state unchanged. The avatar
 * action works apart from this: it asks devices one by one for their description and picture and
 * registers the result again.
 */
#include "app/provider/network/discovery/refresh_actions.h"

#include <algorithm>
#include <exception>

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/avatar/peer_avatar_cache_service.h"
#include "app/provider/network/discovery/discovery_logger.h"
#include "app/provider/network/discovery/scan_actions.h"
#include "app/provider/network/http_client/http_provider.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/model/api_route.h"
#include "common/model/dto/avatar_keys.h"
#include "common/model/dto/info_dto.h"
#include "common/model/peer_limits.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/util/logger.h"
#include "platform/async/sleep.h"
#include "platform/json/mapper.h"
#include "platform/state/container.h"

namespace zt::app {

namespace {

using common::Device;

constexpr auto kScanPoll = std::chrono::milliseconds(250);
// With a poll every 250 ms, a periodic refresh sleeps about 24 times before it gives up.
constexpr auto kScanWaitLimit = std::chrono::seconds(6);

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += items[i];
  }
  return out;
}

void addLog(platform::state::Ref& ref, const std::string& text) {
  ref.notifier(discoveryLoggerProvider).addLog(text);
}

std::string boolText(bool value) {
  return value ? "true" : "false";
}

// Covers both marks the scan actions set: the flag of the favourite scan and the set of local IPs
// whose subnets are being scanned.
bool scanRunning(const NearbyDevicesState& state) {
  return state.runningFavoriteScan || !state.runningIps.empty();
}

}  // namespace

asio::awaitable<void> RefreshNearbyDevicesAction::reduce() {
  platform::state::Ref& container = ref();
  const std::string prefix = "[DISCOVER/REFRESH] source=" + _source;
  addLog(container, prefix + " requested forceLegacy=" + boolText(_forceLegacy) +
                        " maxMissedRefreshes=" + std::to_string(_maxMissed) +
                        " pruneGraceMs=" + std::to_string(_grace.count()));

  // A periodic refresh can wait or be skipped because another tick follows. Any other source
  // starts at once, even beside a running scan.
  if (_source == "periodic") {
    const auto deadline = std::chrono::steady_clock::now() + kScanWaitLimit;
    while (scanRunning(container.read(nearbyDevicesProvider))) {
      if (std::chrono::steady_clock::now() >= deadline) {
        const NearbyDevicesState& state = container.read(nearbyDevicesProvider);
        addLog(container, prefix + " timed-out waiting-for-scan favorites=" +
                              boolText(state.runningFavoriteScan) + " ips=" +
                              joined(std::vector<std::string>(state.runningIps.begin(),
                                                              state.runningIps.end())));
        // Giving up here skips the prunes as well, so a refresh that never scanned does not count
        // as a miss for any device.
        emitMessage("Discovery refresh timed out while waiting for the current scan to finish.");
        co_return;
      }
      // The state is read again after each sleep, because the scan changes it while this coroutine
      // is suspended.
      co_await platform::sleepFor(kScanPoll);
    }
  } else {
    addLog(container, prefix + " skip-wait-for-running-scan");
  }

  // Taken before the scan, so that a device answering during it has a last-seen time at or after
  // start. It comes from the service's own clock, which the stale prune also uses.
  const platform::json::Timestamp start = container.notifier(nearbyDevicesProvider).now();
  addLog(container, prefix + " start before=" +
                        std::to_string(container.read(nearbyDevicesProvider).devices.size()));
  StartSmartScan scan(_forceLegacy);
  co_await container.dispatchAsync(std::move(scan));
  addLog(container, prefix + " scan-complete afterScan=" +
                        std::to_string(container.read(nearbyDevicesProvider).devices.size()));
  // The scan does not wait for answers to its multicast announcement. The pause, 2 s by default,
  // lets late ones arrive before absence counts as a miss.
  if (_grace.count() > 0) co_await platform::sleepFor(_grace);
  container.dispatch(nearbyDevicesProvider,
                     PruneMissingDevicesAfterRefreshAction(start, _maxMissed, _source));
  // Age is judged apart from the miss count: after a long pause between refreshes, a device can
  // have one miss and still be too old to keep.
  container.dispatch(nearbyDevicesProvider, PruneStaleDevicesAction(kStaleDeviceAge));
  addLog(container, prefix + " finished afterPrune=" +
                        std::to_string(container.read(nearbyDevicesProvider).devices.size()));
}

// Sorts the devices into kept and dropped by whether they were seen since the refresh began. It
// runs without suspending, so no registration can come between the reading of the maps and the new
// state.
NearbyDevicesState PruneMissingDevicesAfterRefreshAction::reduce() {
  NearbyDevicesService& service = notifier();
  const NearbyDevicesState& current = state();
  // With no devices left, both maps are emptied, so an address that comes back later starts
  // without old misses.
  if (current.devices.empty()) {
    service.lastSeenByIp.clear();
    service.missedRefreshesByIp.clear();
    return current;
  }
  DeviceMap kept;
  std::vector<std::string> dropped;
  for (const auto& [ip, device] : current.devices) {
    auto seen = service.lastSeenByIp.find(ip);
    // Seen exactly at _start counts as seen. One sighting erases the counter, so misses add up
    // only when they follow each other. A device without a last-seen entry counts as missed.
    if (seen != service.lastSeenByIp.end() && seen->second >= _start) {
      service.missedRefreshesByIp.erase(ip);
      kept.insert_or_assign(ip, device);
      continue;
    }
    const int missed =
        service.missedRefreshesByIp.contains(ip) ? service.missedRefreshesByIp[ip] : 0;
    // With _maxMissed 4, a silent device is kept with counts 1, 2 and 3 and dropped at the fourth
    // refresh, where 3 + 1 reaches the limit. A limit of 1 or less drops it at the first miss.
    if (missed + 1 >= _maxMissed) {
      service.lastSeenByIp.erase(ip);
      service.missedRefreshesByIp.erase(ip);
      dropped.push_back(ip);
    } else {
      service.missedRefreshesByIp[ip] = missed + 1;
      kept.insert_or_assign(ip, device);
    }
  }
  const std::string prefix = "[DISCOVER/REFRESH] source=" + _source;
  if (dropped.empty()) {
    addLog(ref(), prefix + " prune-missing removed=0 remaining=" + std::to_string(kept.size()));
    // The device list is the same, but the counters in the service may have gone up or been reset.
    return current;
  }
  addLog(ref(), prefix + " prune-missing removed=" + std::to_string(dropped.size()) +
                    " ips=" + joined(dropped) + " remaining=" + std::to_string(kept.size()));
  NearbyDevicesState next = current;
  next.devices = std::move(kept);
  return next;
}

NearbyDevicesState PruneStaleDevicesAction::reduce() {
  NearbyDevicesService& service = notifier();
  const NearbyDevicesState& current = state();
  if (current.devices.empty()) {
    service.lastSeenByIp.clear();
    service.missedRefreshesByIp.clear();
    return current;
  }
  const platform::json::Timestamp oldest = service.now() - _maxAge;
  DeviceMap kept;
  bool droppedAny = false;
  for (const auto& [ip, device] : current.devices) {
    auto seen = service.lastSeenByIp.find(ip);
    // With a maximum age of 90 s at time 200 s, oldest is 110 s: a device seen at 110 s stays, one
    // seen at 109 s goes. A device without an entry goes too, where the other prune only adds a
    // miss.
    if (seen == service.lastSeenByIp.end() || seen->second < oldest) {
      service.lastSeenByIp.erase(ip);
      service.missedRefreshesByIp.erase(ip);
      droppedAny = true;
    } else {
      kept.insert_or_assign(ip, device);
    }
  }
  if (!droppedAny) return current;
  NearbyDevicesState next = current;
  next.devices = std::move(kept);
  return next;
}

asio::awaitable<void> RefreshNearbyDeviceAvatarsAction::reduce() {
  platform::state::Ref& container = ref();
  // One per IP: the last given for it, at the place of its first occurrence.
  std::vector<Device> wanted;
  for (const Device& device : _devices) {
    // Filtered before duplicates are merged, so an entry that needs no fetch cannot replace an
    // earlier one for the same IP that does.
    if (!device.ip || device.ip->empty() || !needsAvatarFetch(device)) continue;
    auto same = std::find_if(wanted.begin(), wanted.end(),
                             [&](const Device& d) { return d.ip == device.ip; });
    if (same != wanted.end()) {
      *same = device;
    } else {
      wanted.push_back(device);
    }
  }
  if (wanted.empty()) co_return;
  const std::string prefix = "[DISCOVER/AVATAR] source=" + _source;
  addLog(container, prefix + " requested devices=" + std::to_string(wanted.size()));
  // Copied into a local, since the loop below suspends and the state it comes from may change
  // meanwhile.
  const std::string ownFingerprint =
      container.read(persistenceProvider).get().securityContext().certificateHash;

  // One request at a time; a failure at any step is logged for that IP and the loop goes on with
  // the next device.
  for (const Device& device : wanted) {
    std::exception_ptr failure;
    try {
      platform::http::RequestOptions request;
      request.url = common::target(common::ApiRoute::info, device,
                                   {{"fingerprint", ownFingerprint}, {"includeAvatar", "1"}});
      // The expected fingerprint is set only for an https device whose fingerprint is known;
      // otherwise the field keeps its default.
      if (device.https && !device.fingerprint.empty())
        request.expectedFingerprint = device.fingerprint;
      // The shared_ptr copy keeps this client alive through the await, even if the provider gets
      // another one.
      const std::shared_ptr<common::PeerHttpClient> client =
          container.read(httpProvider).discoveryClient;
      auto sending = client->request(std::move(request));
      const platform::http::Response response = co_await std::move(sending);
      const platform::json::Json body = platform::json::parseJson(response.body);
      auto info = platform::json::fromJson<common::InfoDto>(body);
      common::acceptPeerDescription(info);
      // The same body is read twice: once as the peer's description, once for the avatar keys.
      const common::AvatarKeys avatar = common::readAvatarKeys(body);
      // IP, port and https are those the request was sent to, not values from the answer; the rest
      // of the description is the peer's.
      Device fresh = common::toDevice(info, *device.ip, device.port, device.https,
                                      common::HttpDiscovery{*device.ip})
                         .withAvatarBase64(normalizeAvatarBase64(avatar.avatarBase64))
                         .withAvatarHash(avatar.avatarHash);
      // fresh is not moved, because the cache sync below needs it. If the registration throws, the
      // sync is skipped.
      RegisterDeviceAction registration(fresh);
      co_await container.dispatchAsync(nearbyDevicesProvider, std::move(registration));
      auto syncing = container.notifier(peerAvatarCacheProvider).syncDevice(fresh);
      co_await std::move(syncing);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      addLog(container,
             prefix + " failed ip=" + *device.ip + " error=" + common::describeException(failure));
    }
  }
}

}  // namespace zt::app
