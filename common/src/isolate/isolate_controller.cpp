/*
 * Starts the workers, keeps their settings snapshot current and kills them, each as an action on
 * the parent's state. A sync action copies the current snapshot, changes its own fields and hands
 * the result to publish, which dispatches PublishSyncStateAction to send and store it. Setup waits
 * for handshakes, so the state can change while it runs; the other actions finish without waiting.
 */
#include "common/src/isolate/isolate_controller.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/src/isolate/task_exchange.h"
#include "common/src/task/upload/http_upload_isolate.h"

namespace zt::common {

ParentIsolateState ParentIsolateState::initial(SyncState syncState) {
  ParentIsolateState state;
  state.syncState = std::move(syncState);
  return state;
}

std::string ParentIsolateState::toString() const {
  return "ParentIsolateState(syncState: " + syncState.toString() + ", httpTargetDiscovery: " +
         (httpTargetDiscovery ? httpTargetDiscovery->toString() : std::string("null")) + ")";
}

IsolateStarters defaultIsolateStarters() {
  IsolateStarters starters;
  starters.httpUpload = startHttpUploadIsolate;
  return starters;
}

// The resolver is posted before the connector is returned, and so before it can reach the state,
// which puts it ahead of any upload task sent through the state. Nothing waits for the worker's
// answer to it.
asio::awaitable<HttpUploadConnector> IsolateSetupAction::startUploadIsolate(
    IsolateStarter<HttpUploadConnector> start) {
  InitialData initial{state().syncState, _logLevel};
  HttpUploadConnector connector = co_await start(ref().home(), initial);
  SendToIsolateData<IsolateTask<BaseHttpUploadTask>> setup;
  setup.data = IsolateTask<BaseHttpUploadTask>{
      kSetupTaskId, BaseHttpUploadTask(HttpUploadSetContentStreamResolverTask{_resolver})};
  connector.sendToIsolate(std::move(setup));
  co_return connector;
}

asio::awaitable<ParentIsolateState> IsolateSetupAction::reduce() {
  using namespace asio::experimental::awaitable_operators;
  // A copy, since it is used across several waits.
  const IsolateStarters starters = ref().read(isolateStartersProvider);
  platform::EventLoop& home = ref().home();

  // The snapshot is read again before each start: one published meanwhile goes to the next.
  std::optional<HttpScanConnector> scan;
  if (starters.httpScanDiscovery) {
    InitialData initial{state().syncState, _logLevel};
    scan = co_await starters.httpScanDiscovery(home, initial);
  }
  std::optional<HttpTargetConnector> target;
  if (starters.httpTargetDiscovery) {
    InitialData initial{state().syncState, _logLevel};
    target = co_await starters.httpTargetDiscovery(home, initial);
  }
  std::optional<MulticastConnector> multicast;
  if (starters.multicastDiscovery) {
    InitialData initial{state().syncState, _logLevel};
    multicast = co_await starters.multicastDiscovery(home, initial);
  }
  std::vector<HttpUploadConnector> uploads;
  if (starters.httpUpload) {
    // Ties the constant to the two starts written out below: changing the count stops the build
    // until this block is changed too.
    static_assert(kUploadIsolateCount == 2);
    auto first = startUploadIsolate(starters.httpUpload);
    auto second = startUploadIsolate(starters.httpUpload);
    // Waits for both starts; if one fails, the other is cancelled and the error leaves reduce. The
    // results follow the order of the operands, not of finishing, so a is the worker with index 0.
    auto both = std::move(first) && std::move(second);
    auto [a, b] = co_await std::move(both);
    uploads = {std::move(a), std::move(b)};
  }

  // The state is read only now, after the last wait. A copy taken at the top would put back an old
  // snapshot over one published during the starts.
  ParentIsolateState next = state();
  next.httpScanDiscovery = std::move(scan);
  next.httpTargetDiscovery = std::move(target);
  next.multicastDiscovery = std::move(multicast);
  next.httpUpload = std::move(uploads);
  co_return next;
}

// kill() is idempotent, so a second dispatch has no further effect. The connectors left in the
// state point at stopped workers.
ParentIsolateState IsolateDisposeAction::reduce() {
  const ParentIsolateState& s = state();
  if (s.httpScanDiscovery) s.httpScanDiscovery->isolate()->kill();
  if (s.httpTargetDiscovery) s.httpTargetDiscovery->isolate()->kill();
  if (s.multicastDiscovery) s.multicastDiscovery->isolate()->kill();
  for (const HttpUploadConnector& upload : s.httpUpload) upload.isolate()->kill();
  return s;
}

// The snapshot is moved into the state last, because the sends above still read it.
ParentIsolateState PublishSyncStateAction::reduce() {
  ParentIsolateState next = state();
  if (next.httpScanDiscovery) next.httpScanDiscovery->sendSyncState(_syncState);
  if (next.httpTargetDiscovery) next.httpTargetDiscovery->sendSyncState(_syncState);
  if (next.multicastDiscovery) next.multicastDiscovery->sendSyncState(_syncState);
  next.syncState = std::move(_syncState);
  return next;
}

namespace {

// The nested dispatch has already stored the new snapshot. Returning the controller's state afresh
// keeps it; a copy taken before the dispatch would undo it when the outer action's result is
// stored.
ParentIsolateState publish(IsolateController& controller, SyncState syncState) {
  controller.dispatch(PublishSyncStateAction(std::move(syncState)));
  return controller.state();
}

}  // namespace

// Starts from the current snapshot, so the fields owned by the other sync actions keep their
// values.
ParentIsolateState IsolateSyncSettingsAction::reduce() {
  SyncState next = state().syncState;
  next.networkWhitelist = _networkWhitelist;
  next.networkBlacklist = _networkBlacklist;
  next.multicastGroup = _multicastGroup;
  next.discoveryTimeout = _discoveryTimeout;
  return publish(notifier(), std::move(next));
}

// Filled by position, so the order must match the struct. Swapping avatarBase64 and avatarHash
// would still compile, as both have the same type.
SyncServerValues SyncServerValues::of(const SyncState& s) {
  return SyncServerValues{s.alias,    s.avatarBase64,  s.avatarHash, s.port,
                          s.protocol, s.serverRunning, s.download};
}

// The counterpart of SyncServerValues::of: a field added to the struct has to be copied in both.
ParentIsolateState IsolateSyncServerStateAction::reduce() {
  SyncState next = state().syncState;
  next.alias = _values.alias;
  next.avatarBase64 = _values.avatarBase64;
  next.avatarHash = _values.avatarHash;
  next.port = _values.port;
  next.protocol = _values.protocol;
  next.serverRunning = _values.serverRunning;
  next.download = _values.download;
  return publish(notifier(), std::move(next));
}

ParentIsolateState IsolateSyncDeviceInfoAction::reduce() {
  SyncState next = state().syncState;
  next.deviceInfo = _deviceInfo;
  return publish(notifier(), std::move(next));
}

// The workers' HTTP clients depend on this value: computeWorkerHttpClients watches it and builds a
// new pair when it changes.
ParentIsolateState IsolateSyncSecurityContextAction::reduce() {
  SyncState next = state().syncState;
  next.securityContext = _securityContext;
  return publish(notifier(), std::move(next));
}

}  // namespace zt::common
