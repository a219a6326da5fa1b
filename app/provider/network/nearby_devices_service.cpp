/*
 * Applies sightings and departures of devices to the nearby-device state. Each action copies the
 * current state, changes the copy and returns it as the new state. LAN devices are keyed by IP,
 * with last-seen and missed-refresh records kept beside the state in the service; signaling
 * devices are grouped by fingerprint and told apart by signaling id.
 */
#include "app/provider/network/nearby_devices_service.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/provider/favorites/favorites_service.h"
#include "common/util/logger.h"

namespace zt::app {

using common::Device;

namespace {
const common::Logger kLog("Zentrove.Discovery");
}

NearbyDevicesService::NearbyDevicesService(Clock clock) : _clock(std::move(clock)) {}

NearbyDevicesService::Clock NearbyDevicesService::systemClock() {
  return [] {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
  };
}

asio::awaitable<NearbyDevicesState> RegisterDeviceAction::reduce() {
  if (!_device.ip) throw std::invalid_argument("A registered device needs an IP address");
  const std::string ip = *_device.ip;
  NearbyDevicesService& service = notifier();
  // The cap applies to new addresses only: with 1024 devices held, a known IP is still refreshed.
  // The return comes before the per-IP maps are touched, so a dropped device leaves no entry there
  // either.
  if (!state().devices.contains(ip) && state().devices.size() >= kMaxNearbyDevices) {
    kLog.fine("Nearby-device list full: ignore " + ip);
    co_return state();
  }
  service.lastSeenByIp[ip] = service.now();
  service.missedRefreshesByIp.erase(ip);

  // Rewriting the settings file for an alias that did not change would cost a write (and a
  // sync) at every sighting of a favourite.
  const std::vector<FavoriteDevice>& favorites = ref().read(favoritesProvider);
  if (auto favorite = findDevice(favorites, _device);
      favorite && !favorite->customAlias && favorite->alias != _device.alias) {
    UpdateFavoriteAction update(favorite->with(&FavoriteDevice::alias, _device.alias));
    co_await ref().dispatchAsync(favoritesProvider, std::move(update));
  }

  // The state is copied only now, after the possible wait for the favourites: a copy taken earlier
  // would undo what other actions changed in the meantime.
  NearbyDevicesState next = state();
  auto known = next.devices.find(ip);
  if (known != next.devices.end()) {
    known->second = mergeDevice(known->second, _device);
  } else {
    next.devices.insert_or_assign(ip, _device);
  }
  co_return next;
}

NearbyDevicesState RegisterSignalingDeviceAction::reduce() {
  NearbyDevicesState next = state();
  auto held = next.signalingDevices.find(_device.fingerprint);
  std::vector<Device> group =
      held == next.signalingDevices.end() ? std::vector<Device>{} : held->second;
  auto same = std::find_if(group.begin(), group.end(),
                           [&](const Device& d) { return d.signalingId == _device.signalingId; });
  // A device seen again moves to the end of its group instead of keeping its place.
  if (same != group.end()) group.erase(same);
  group.push_back(_device);
  next.signalingDevices.insert_or_assign(_device.fingerprint, std::move(group));
  return next;
}

NearbyDevicesState UnregisterSignalingDeviceAction::reduce() {
  NearbyDevicesState next = state();
  // The caller knows only the signaling id, not the fingerprint, so all groups are searched.
  for (auto& [fingerprint, group] : next.signalingDevices) {
    std::erase_if(group, [&](const Device& d) { return d.signalingId == _signalingId; });
  }
  return next;
}

}  // namespace zt::app
