#pragma once
// A stand-in for the worker isolate controller, which is not built yet: just the part of the
// workers' settings snapshot that the settings and device-information hooks keep in step, and
// the two actions they dispatch on it. Like the controller's actions, each copies its values
// into the snapshot and publishes the snapshot (to the injected sink). Start-up overrides
// parentIsolateSyncProvider; once the controller exists the hooks dispatch on it instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/settings/device_info_result.h"
#include "platform/state/provider.h"

namespace zt::app {

struct SyncSettingsSnapshot {
  std::optional<std::vector<std::string>> networkWhitelist{};
  std::optional<std::vector<std::string>> networkBlacklist{};
  std::string multicastGroup{};
  std::int64_t discoveryTimeout = 0;
  DeviceInfoResult deviceInfo{};

  bool operator==(const SyncSettingsSnapshot&) const = default;
};

class IsolateSyncSettingsAction {
 public:
  IsolateSyncSettingsAction(std::int64_t discoveryTimeout, std::string multicastGroup,
                            std::optional<std::vector<std::string>> networkBlacklist,
                            std::optional<std::vector<std::string>> networkWhitelist)
      : discoveryTimeout(discoveryTimeout),
        multicastGroup(std::move(multicastGroup)),
        networkBlacklist(std::move(networkBlacklist)),
        networkWhitelist(std::move(networkWhitelist)) {}

  std::int64_t discoveryTimeout;
  std::string multicastGroup;
  std::optional<std::vector<std::string>> networkBlacklist;
  std::optional<std::vector<std::string>> networkWhitelist;
};

class IsolateSyncDeviceInfoAction {
 public:
  explicit IsolateSyncDeviceInfoAction(DeviceInfoResult deviceInfo)
      : deviceInfo(std::move(deviceInfo)) {}

  DeviceInfoResult deviceInfo;
};

class ParentIsolateSync {
 public:
  using PublishSink = std::function<void(const SyncSettingsSnapshot&)>;

  explicit ParentIsolateSync(SyncSettingsSnapshot start, PublishSink publish = {})
      : _syncState(std::move(start)), _publish(std::move(publish)) {}

  const SyncSettingsSnapshot& syncState() const { return _syncState; }

  void dispatch(const IsolateSyncSettingsAction& action) {
    _syncState.networkWhitelist = action.networkWhitelist;
    _syncState.networkBlacklist = action.networkBlacklist;
    _syncState.multicastGroup = action.multicastGroup;
    _syncState.discoveryTimeout = action.discoveryTimeout;
    publish();
  }
  void dispatch(const IsolateSyncDeviceInfoAction& action) {
    _syncState.deviceInfo = action.deviceInfo;
    publish();
  }

 private:
  void publish() const {
    if (_publish) _publish(_syncState);
  }

  SyncSettingsSnapshot _syncState;
  PublishSink _publish;
};

// Shared, not copied: every reader sees and changes the one snapshot.
inline const platform::state::FixedProvider<std::shared_ptr<ParentIsolateSync>>
    parentIsolateSyncProvider{"Not initialized"};

}  // namespace zt::app
