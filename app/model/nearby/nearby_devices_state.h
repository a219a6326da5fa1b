#pragma once
// The devices this device knows right now: those found on the local network, keyed by IP in
// the order they were first seen, and those listed by signaling servers, grouped by the
// fingerprint (token) their server reports. lanDevices()/allDevices() are the views the
// screens read, one entry per device identity.

#include <set>
#include <string>
#include <vector>

#include "common/model/device.h"
#include "platform/json/codec.h"
#include "platform/json/linked_map.h"

namespace zt::app {

using DeviceMap = platform::json::LinkedMap<std::string, common::Device>;

struct NearbyDevicesState {
  bool runningFavoriteScan = false;
  std::set<std::string> runningIps{};
  DeviceMap devices{};
  // Each group holds a device once per signaling id, in registration order.
  platform::json::LinkedMap<std::string, std::vector<common::Device>> signalingDevices{};

  // "fp:<fingerprint>", or "ip:<ip>:<port>" for a device without one; a later entry of
  // `devices` with the same key wins.
  DeviceMap lanDevices() const;
  // lanDevices, then the signaling devices under the same keys: one with the alias of the held
  // device is merged into it, any other replaces it.
  DeviceMap allDevices() const;

  bool operator==(const NearbyDevicesState&) const = default;
};
ZT_JSON_RECORD(NearbyDevicesState, (runningFavoriteScan, runningIps, devices, signalingDevices))

// The identity key of lanDevices and allDevices.
std::string deviceIdentityKey(const common::Device& device);

// A fresh sighting of a known device: fresh values win unless absent, empty or negative; the
// discovery methods accumulate (the known ones first).
common::Device mergeDevice(const common::Device& known, const common::Device& fresh);

}  // namespace zt::app
