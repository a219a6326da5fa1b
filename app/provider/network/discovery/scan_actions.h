#pragma once
// Scans on demand. A smart scan announces this device by multicast, asks every favourite over
// HTTP and, only when that left the list empty while the user is on the send tab (or when
// forced), every address of the /24 networks of the first three local IPs. The probing runs
// in the scan worker; these actions mark what is running in NearbyDevicesState and register
// every device that answers.

#include <boost/asio/awaitable.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/model/settings/favorite_device.h"
#include "app/provider/network/nearby_devices_service.h"
#include "common/model/discovery_tasks.h"
#include "platform/async/async_stream.h"
#include "platform/state/action.h"

namespace zt::app {

class StartSmartScan : public platform::state::GlobalAction {
 public:
  explicit StartSmartScan(bool forceLegacy) : _forceLegacy(forceLegacy) {}
  asio::awaitable<void> reduce();

 private:
  bool _forceLegacy;
};

// Hands one announcement to the multicast worker; the state stays.
class StartMulticastScan : public platform::state::Action<NearbyDevicesService> {
 public:
  StartMulticastScan() = default;
  NearbyDevicesState reduce();
};

class StartFavoriteScan : public platform::state::Action<NearbyDevicesService> {
 public:
  StartFavoriteScan(std::vector<FavoriteDevice> favorites, bool https)
      : _favorites(std::move(favorites)), _https(https) {}
  asio::awaitable<NearbyDevicesState> reduce();

 private:
  std::vector<FavoriteDevice> _favorites;
  bool _https;
};

class StartLegacySubnetScan : public platform::state::GlobalAction {
 public:
  explicit StartLegacySubnetScan(std::vector<std::string> localIps)
      : _localIps(std::move(localIps)) {}
  asio::awaitable<void> reduce();

 private:
  std::vector<std::string> _localIps;
};

// A scan of localIp's /24; returns at once when that network is being scanned already.
class StartLegacyScan : public platform::state::Action<NearbyDevicesService> {
 public:
  StartLegacyScan(std::vector<int> ports, std::string localIp, bool https)
      : _ports(std::move(ports)), _localIp(std::move(localIp)), _https(https) {}
  asio::awaitable<NearbyDevicesState> reduce();

 private:
  std::vector<int> _ports;
  std::string _localIp;
  bool _https;
};

class SetRunningFavoriteScanAction : public platform::state::Action<NearbyDevicesService> {
 public:
  explicit SetRunningFavoriteScanAction(bool running) : _running(running) {}
  NearbyDevicesState reduce();

 private:
  bool _running;
};

class SetRunningIpsAction : public platform::state::Action<NearbyDevicesService> {
 public:
  explicit SetRunningIpsAction(std::set<std::string> ips) : _ips(std::move(ips)) {}
  NearbyDevicesState reduce();

 private:
  std::set<std::string> _ips;
};

// The scan worker's stream for one task. Throw std::logic_error "httpScanDiscovery is not
// initialized" before the workers run.
class IsolateInterfaceHttpDiscoveryAction : public platform::state::GlobalAction {
 public:
  IsolateInterfaceHttpDiscoveryAction(std::string localIp, std::vector<int> ports, bool https)
      : _task{std::move(localIp), std::move(ports), https} {}
  platform::AsyncStream<common::Device> reduce();

 private:
  common::HttpInterfaceScanTask _task;
};

class IsolateFavoriteHttpDiscoveryAction : public platform::state::GlobalAction {
 public:
  IsolateFavoriteHttpDiscoveryAction(std::vector<common::discovery::HttpFavoriteTarget> targets,
                                     bool https)
      : _task{std::move(targets), https} {}
  platform::AsyncStream<common::Device> reduce();

 private:
  common::HttpFavoriteScanTask _task;
};

// Multicast worker requests; std::logic_error "multicastDiscovery is not initialized" before
// the workers run.
class IsolateSendMulticastAnnouncementAction : public platform::state::GlobalAction {
 public:
  IsolateSendMulticastAnnouncementAction() = default;
  void reduce();
};

class IsolateSendMulticastRestartListenerAction : public platform::state::GlobalAction {
 public:
  IsolateSendMulticastRestartListenerAction() = default;
  void reduce();
};

// Registers every device the multicast worker hears, one after the other, each with its
// "[DISCOVER/UDP] " log line. Ends only if the workers' stream ends.
class StartMulticastListener : public platform::state::GlobalAction {
 public:
  StartMulticastListener() = default;
  asio::awaitable<void> reduce();
};

}  // namespace zt::app
