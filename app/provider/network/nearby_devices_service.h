#pragma once
// NearbyDevicesService holds the nearby-device list: every discovery path (multicast, scans,
// registrations, avatar refreshes, signaling servers) delivers its devices here through the
// actions below, and the screens, chat, groups and calls read it. Beside its state it keeps,
// per IP, when the device last registered and how many refreshes in a row it missed; only the
// register and prune actions touch those.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/model/nearby/nearby_devices_state.h"
#include "common/model/device.h"
#include "platform/json/timestamp.h"
#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

class NearbyDevicesService : public platform::state::Notifier<NearbyDevicesState> {
 public:
  using Clock = std::function<platform::json::Timestamp()>;

  // The clock tells the time of registrations and prunes (UTC); tests pass their own.
  explicit NearbyDevicesService(Clock clock = systemClock());

  static Clock systemClock();
  platform::json::Timestamp now() const { return _clock(); }

  std::map<std::string, platform::json::Timestamp> lastSeenByIp;
  std::map<std::string, int> missedRefreshesByIp;

 private:
  Clock _clock;
};

inline const platform::state::NotifierProvider<NearbyDevicesService> nearbyDevicesProvider{
    [](platform::state::Ref&) { return std::make_unique<NearbyDevicesService>(); }};

// A sighting of a LAN device: marks it seen now, lets a favourite without a custom alias take
// the reported alias, and merges it into `devices` under its IP. Throws std::invalid_argument
// for a device without an IP, before anything changes. A new IP past kMaxNearbyDevices is
// dropped: datagrams with forged senders must not grow the list without end.
inline constexpr std::size_t kMaxNearbyDevices = 1024;
class RegisterDeviceAction : public platform::state::Action<NearbyDevicesService> {
 public:
  explicit RegisterDeviceAction(common::Device device) : _device(std::move(device)) {}
  asio::awaitable<NearbyDevicesState> reduce();

 private:
  common::Device _device;
};

// Adds a signaling device to its fingerprint's group, replacing the one with its signaling id.
class RegisterSignalingDeviceAction : public platform::state::Action<NearbyDevicesService> {
 public:
  explicit RegisterSignalingDeviceAction(common::Device device) : _device(std::move(device)) {}
  NearbyDevicesState reduce();

 private:
  common::Device _device;
};

// Drops the peer with this signaling id from every group; emptied groups stay.
class UnregisterSignalingDeviceAction : public platform::state::Action<NearbyDevicesService> {
 public:
  explicit UnregisterSignalingDeviceAction(std::string signalingId)
      : _signalingId(std::move(signalingId)) {}
  NearbyDevicesState reduce();

 private:
  std::string _signalingId;
};

}  // namespace zt::app
