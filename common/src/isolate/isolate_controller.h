#pragma once
// The UI side's service for the workers: their connectors and the settings snapshot last
// published to them. IsolateSetupAction starts the five workers (scan, target, multicast
// discovery, then two uploads); the sync actions copy changed values into the snapshot and
// publish it to the three discovery workers (the upload workers keep their start snapshot);
// IsolateDisposeAction kills them all. Dispatch on parentIsolateProvider, on the UI loop.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/model/device.h"
#include "common/model/discovery_tasks.h"
#include "common/src/isolate/isolate_connector.h"
#include "common/src/isolate/isolate_messages.h"
#include "common/src/isolate/sync_state.h"
#include "common/src/task/upload/http_upload_task.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::common {

using HttpScanConnector =
    IsolateConnector<IsolateTaskStreamResult<Device>, IsolateTask<HttpScanTask>>;
using HttpTargetConnector =
    IsolateConnector<IsolateTaskStreamResult<Device>, IsolateTask<HttpTargetTask>>;
// Bare tasks in, bare devices out.
using MulticastConnector = IsolateConnector<Device, MulticastTask>;
using HttpUploadConnector =
    IsolateConnector<IsolateTaskStreamResult<double>, IsolateTask<BaseHttpUploadTask>>;

struct ParentIsolateState {
  SyncState syncState{};
  std::optional<HttpScanConnector> httpScanDiscovery{};
  std::optional<HttpTargetConnector> httpTargetDiscovery{};
  std::optional<MulticastConnector> multicastDiscovery{};
  std::vector<HttpUploadConnector> httpUpload{};  // index order

  // The snapshot, no connectors.
  static ParentIsolateState initial(SyncState syncState);

  std::size_t uploadIsolateCount() const { return httpUpload.size(); }

  bool operator==(const ParentIsolateState&) const = default;

  // "ParentIsolateState(syncState: SyncState(...), httpTargetDiscovery: ...)".
  std::string toString() const;
};

class IsolateController : public platform::state::Notifier<ParentIsolateState> {
 public:
  explicit IsolateController(ParentIsolateState initial) : Notifier(std::move(initial)) {}
};

// Start-up overrides it with a controller over ParentIsolateState::initial.
inline const platform::state::NotifierProvider<IsolateController> parentIsolateProvider{
    platform::state::NotInitialized{"Not initialized"}};

// How each worker is started: spawn it (startIsolate) with its entry and wait for the
// handshake. The upload workers' starter is built in; start-up plugs in the discovery
// workers. A worker without a starter is not started and its connector stays absent.
template <typename Connector>
using IsolateStarter =
    std::function<asio::awaitable<Connector>(platform::EventLoop& parent, const InitialData&)>;

struct IsolateStarters {
  IsolateStarter<HttpScanConnector> httpScanDiscovery{};
  IsolateStarter<HttpTargetConnector> httpTargetDiscovery{};
  IsolateStarter<MulticastConnector> multicastDiscovery{};
  IsolateStarter<HttpUploadConnector> httpUpload{};
};

// The upload workers' starter alone.
IsolateStarters defaultIsolateStarters();

inline const platform::state::Provider<IsolateStarters> isolateStartersProvider{
    [](platform::state::Ref&) { return defaultIsolateStarters(); }};

inline constexpr std::size_t kUploadIsolateCount = 2;

// Starts every worker (discovery ones one after the other, then the two upload workers at the
// same time, each sent the resolver under task id -1) and stores their connectors. logLevel:
// the root level of the UI side's logging.
class IsolateSetupAction : public platform::state::Action<IsolateController> {
 public:
  explicit IsolateSetupAction(AndroidUriContentStreamResolver resolver,
                              LogLevel logLevel = LogLevel::info)
      : _resolver(std::move(resolver)), _logLevel(logLevel) {}
  asio::awaitable<ParentIsolateState> reduce();

 private:
  asio::awaitable<HttpUploadConnector> startUploadIsolate(
      IsolateStarter<HttpUploadConnector> start);

  AndroidUriContentStreamResolver _resolver;
  LogLevel _logLevel;
};

// Kills every worker; the state (connectors included) stays.
class IsolateDisposeAction : public platform::state::Action<IsolateController> {
 public:
  IsolateDisposeAction() {}
  ParentIsolateState reduce();
};

// Sends the snapshot to the scan, target and multicast workers present, in this order, and
// keeps it as the state's snapshot.
class PublishSyncStateAction : public platform::state::Action<IsolateController> {
 public:
  explicit PublishSyncStateAction(SyncState syncState) : _syncState(std::move(syncState)) {}
  ParentIsolateState reduce();

 private:
  SyncState _syncState;
};

class IsolateSyncSettingsAction : public platform::state::Action<IsolateController> {
 public:
  IsolateSyncSettingsAction(std::optional<std::vector<std::string>> networkWhitelist,
                            std::optional<std::vector<std::string>> networkBlacklist,
                            std::string multicastGroup, std::int64_t discoveryTimeout)
      : _networkWhitelist(std::move(networkWhitelist)),
        _networkBlacklist(std::move(networkBlacklist)),
        _multicastGroup(std::move(multicastGroup)),
        _discoveryTimeout(discoveryTimeout) {}
  ParentIsolateState reduce();

 private:
  std::optional<std::vector<std::string>> _networkWhitelist;
  std::optional<std::vector<std::string>> _networkBlacklist;
  std::string _multicastGroup;
  std::int64_t _discoveryTimeout;
};

// The seven values the server's state decides.
struct SyncServerValues {
  std::string alias{};
  std::optional<std::string> avatarBase64{};
  std::optional<std::string> avatarHash{};
  int port = 0;
  ProtocolType protocol = ProtocolType::https;
  bool serverRunning = false;
  bool download = false;

  bool operator==(const SyncServerValues&) const = default;
  static SyncServerValues of(const SyncState& syncState);
};

class IsolateSyncServerStateAction : public platform::state::Action<IsolateController> {
 public:
  explicit IsolateSyncServerStateAction(SyncServerValues values) : _values(std::move(values)) {}
  ParentIsolateState reduce();

 private:
  SyncServerValues _values;
};

class IsolateSyncDeviceInfoAction : public platform::state::Action<IsolateController> {
 public:
  explicit IsolateSyncDeviceInfoAction(DeviceInfoResult deviceInfo)
      : _deviceInfo(std::move(deviceInfo)) {}
  ParentIsolateState reduce();

 private:
  DeviceInfoResult _deviceInfo;
};

class IsolateSyncSecurityContextAction : public platform::state::Action<IsolateController> {
 public:
  explicit IsolateSyncSecurityContextAction(platform::crypto::StoredSecurityContext context)
      : _securityContext(std::move(context)) {}
  ParentIsolateState reduce();

 private:
  platform::crypto::StoredSecurityContext _securityContext;
};

}  // namespace zt::common
