#pragma once
// A refresh renews the nearby-device list: it runs a smart scan, then drops the LAN devices
// that missed too many refreshes in a row or were not seen for 90 seconds. Every step writes
// a "[DISCOVER/REFRESH] source=" line to the discovery log. RefreshNearbyDeviceAvatarsAction
// fetches the pictures of nearby devices whose advertised avatar is not the one known.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "app/provider/network/nearby_devices_service.h"
#include "common/model/device.h"
#include "platform/json/timestamp.h"
#include "platform/state/action.h"

namespace zt::app {

inline constexpr auto kStaleDeviceAge = std::chrono::seconds(90);

class RefreshNearbyDevicesAction : public platform::state::GlobalAction {
 public:
  RefreshNearbyDevicesAction(bool forceLegacy, int maxMissedRefreshes, std::string source,
                             std::chrono::milliseconds pruneGracePeriod = std::chrono::seconds(2))
      : _forceLegacy(forceLegacy),
        _maxMissed(maxMissedRefreshes),
        _source(std::move(source)),
        _grace(pruneGracePeriod) {}
  asio::awaitable<void> reduce();

 private:
  bool _forceLegacy;
  int _maxMissed;
  std::string _source;
  std::chrono::milliseconds _grace;
};

class PruneMissingDevicesAfterRefreshAction : public platform::state::Action<NearbyDevicesService> {
 public:
  PruneMissingDevicesAfterRefreshAction(platform::json::Timestamp refreshStart, int maxMissed,
                                        std::string source)
      : _start(refreshStart), _maxMissed(maxMissed), _source(std::move(source)) {}
  NearbyDevicesState reduce();

 private:
  platform::json::Timestamp _start;
  int _maxMissed;
  std::string _source;
};

class PruneStaleDevicesAction : public platform::state::Action<NearbyDevicesService> {
 public:
  explicit PruneStaleDevicesAction(std::chrono::microseconds maxAge) : _maxAge(maxAge) {}
  NearbyDevicesState reduce();

 private:
  std::chrono::microseconds _maxAge;
};

class RefreshNearbyDeviceAvatarsAction : public platform::state::GlobalAction {
 public:
  RefreshNearbyDeviceAvatarsAction(std::vector<common::Device> devices, std::string source)
      : _devices(std::move(devices)), _source(std::move(source)) {}
  asio::awaitable<void> reduce();

 private:
  std::vector<common::Device> _devices;
  std::string _source;
};

}  // namespace zt::app
