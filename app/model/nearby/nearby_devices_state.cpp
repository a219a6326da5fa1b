/*
 * Builds the per-identity views of known devices. Local devices are keyed first, then signaling
 * devices are laid over them, either merged or replacing the held entry; both steps use
 * deviceIdentityKey, which is what lets the two sources meet.
 */
#include "app/model/nearby/nearby_devices_state.h"

#include <utility>

namespace zt::app {

using common::Device;

// The prefixes keep the two kinds of key apart. A device with neither fingerprint nor ip on port
// 80 gets "ip::80", so all such devices on one port share an entry.
std::string deviceIdentityKey(const Device& device) {
  if (!device.fingerprint.empty()) return "fp:" + device.fingerprint;
  return "ip:" + device.ip.value_or("") + ":" + std::to_string(device.port);
}

Device mergeDevice(const Device& known, const Device& fresh) {
  // Starting from fresh means that a field not named below takes the fresh value.
  Device merged = fresh;
  if (!fresh.signalingId) merged.signalingId = known.signalingId;
  if (!fresh.ip) merged.ip = known.ip;
  if (!fresh.avatarBase64) merged.avatarBase64 = known.avatarBase64;
  if (!fresh.avatarHash) merged.avatarHash = known.avatarHash;
  if (!fresh.deviceModel) merged.deviceModel = known.deviceModel;
  if (fresh.version.empty()) merged.version = known.version;
  if (fresh.fingerprint.empty()) merged.fingerprint = known.fingerprint;
  if (fresh.alias.empty()) merged.alias = known.alias;
  // Port 0 counts as a fresh value; only a negative one falls back to the known port.
  if (fresh.port < 0) merged.port = known.port;
  // A std::set already orders its methods; the union keeps each one once.
  merged.discoveryMethods = known.discoveryMethods;
  merged.discoveryMethods.insert(fresh.discoveryMethods.begin(), fresh.discoveryMethods.end());
  return merged;
}

DeviceMap NearbyDevicesState::lanDevices() const {
  DeviceMap out;
  for (const auto& [ip, device] : devices) out.insert_or_assign(deviceIdentityKey(device), device);
  return out;
}

DeviceMap NearbyDevicesState::allDevices() const {
  DeviceMap out = lanDevices();
  for (const auto& [fingerprint, group] : signalingDevices) {
    for (const Device& device : group) {
      const std::string key = deviceIdentityKey(device);
      auto held = out.find(key);
      if (held != out.end() && held->second.alias == device.alias) {
        held->second = mergeDevice(held->second, device);
      } else {
        // Covers a new key and also a held device with another alias, whose ip and discovery
        // methods are then not carried over.
        out.insert_or_assign(key, device);
      }
    }
  }
  return out;
}

}  // namespace zt::app
