// IsolateController with recording stand-ins for the five workers: start-up, the four sync
// actions publishing to the discovery workers only, and the upload actions' messages.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/model/discovery_tasks.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/isolate/start_isolate.h"
#include "common/src/isolate/task_exchange.h"
#include "common/src/task/upload/isolate_http_upload_action.h"
#include "tests/support/eventually.h"

namespace zt::common {
namespace {

namespace state = platform::state;
using namespace std::chrono_literals;

// What each stand-in received, by worker name.
struct Received {
  // Guards all three maps, as the workers write from their own threads while the test thread
  // reads.
  std::mutex mutex;
  std::map<std::string, std::vector<SyncState>> snapshots;
  std::map<std::string, std::vector<std::int64_t>> uploadTaskIds;
  // Filled before a worker reads its first message, so an entry also tells that the worker has
  // started.
  std::map<std::string, std::string> startAlias;
};
// Global so that the entry functions on the worker threads can reach it. SetUp() empties it for
// each test.
Received gReceived;

template <typename Out, typename In>
asio::awaitable<void> record(std::string name, IsolateChannel<Out, In>& channel) {
  {
    // Its own block, so that the lock is released before the coroutine first waits for a message.
    std::lock_guard lock(gReceived.mutex);
    gReceived.startAlias[name] = channel.initialData.syncState.alias;
  }
  // Runs until the channel closes. A message may carry a snapshot, data or both, so the two are
  // looked at separately and a message with neither leaves no trace.
  while (auto message = co_await channel.messages.next()) {
    std::lock_guard lock(gReceived.mutex);
    if (message->syncState) gReceived.snapshots[name].push_back(*message->syncState);
    // Decided at compile time: task ids are read just for the upload workers, whose data has a
    // taskId. Other message types skip the branch without having to offer that field.
    if constexpr (std::is_same_v<In, IsolateTask<BaseHttpUploadTask>>) {
      if (message->data) gReceived.uploadTaskIds[name].push_back(message->data->taskId);
    }
  }
}

template <typename Connector>
IsolateStarter<Connector> recordingStarter(std::string name) {
  using Out = typename Connector::Sent;
  using In = typename Connector::Received;
  // The name is copied into each lambda and then into the parameter of record(), so the worker's
  // coroutine owns it and doesn't depend on this starter still existing.
  return [name](platform::EventLoop& parent, const InitialData& initial) {
    IsolateEntry<Out, In> entry = [name](IsolateChannel<Out, In>& channel) {
      return record<Out, In>(name, channel);
    };
    return startIsolate<Out, In>(parent, name, std::move(entry), initial);
  };
}

// The upload workers share one starter, so this number tells them apart: upload0, then upload1.
// SetUp() sets it back to 0 to keep the names fixed per test.
int uploadCounter = 0;
IsolateStarter<HttpUploadConnector> uploadStarter() {
  return [](platform::EventLoop& parent, const InitialData& initial) {
    const std::string name = "upload" + std::to_string(uploadCounter++);
    return recordingStarter<HttpUploadConnector>(name)(parent, initial);
  };
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(gReceived.mutex);
      gReceived.snapshots.clear();
      gReceived.uploadTaskIds.clear();
      gReceived.startAlias.clear();
    }
    uploadCounter = 0;
    IsolateStarters starters;
    starters.httpScanDiscovery = recordingStarter<HttpScanConnector>("scan");
    starters.httpTargetDiscovery = recordingStarter<HttpTargetConnector>("target");
    starters.multicastDiscovery = recordingStarter<MulticastConnector>("multicast");
    starters.httpUpload = uploadStarter();
    SyncState start;
    start.alias = "Start";
    // The controller provider is overridden from the start, because reading it without an override
    // throws, as the last test shows. The starters come in the same way, before the setup action
    // needs them.
    container = std::make_unique<state::Container>(
        loop, std::vector<state::Override>{isolateStartersProvider.overrideWithValue(starters),
                                           parentIsolateProvider.overrideWith([start](state::Ref&) {
                                             return std::make_unique<IsolateController>(
                                                 ParentIsolateState::initial(start));
                                           })});
    auto setup = container->dispatchAsync(parentIsolateProvider,
                                          IsolateSetupAction(AndroidUriContentStreamResolver()));
    // Runs the parent loop until the setup action is done, so every test begins with the workers
    // started.
    loop.runUntilComplete(std::move(setup));
  }
  void TearDown() override {
    // Ends the workers while the parent loop and the container still exist. The dispose test has
    // dispatched this action before, so a second dispose must do no harm.
    container->dispatch(parentIsolateProvider, IsolateDisposeAction());
    loop.shutdown();
    container.reset();
  }

  // Returns a reference into the container. A test that compares the state before and after an
  // action has to take a copy first.
  const ParentIsolateState& controllerState() { return container->read(parentIsolateProvider); }

  // Waits until pred holds on what the workers received; false after five seconds.
  static bool eventually(const std::function<bool(const Received&)>& pred) {
    // The predicate is called with the lock held, so it must not lock the mutex itself or block.
    // The lock is released between attempts, which lets the workers go on recording.
    return zt::testing::eventually([&] {
      std::lock_guard lock(gReceived.mutex);
      return pred(gReceived);
    });
  }

  platform::EventLoop loop{"zt-parent"};
  std::unique_ptr<state::Container> container;
};

TEST_F(ControllerTest, SetupStartsEveryWorkerWithTheSnapshotAndSendsTheUploadersTheResolver) {
  const ParentIsolateState& s = controllerState();
  EXPECT_TRUE(s.httpScanDiscovery && s.httpTargetDiscovery && s.multicastDiscovery);
  ASSERT_EQ(s.uploadIsolateCount(), 2u);
  EXPECT_NE(s.httpUpload[0], s.httpUpload[1]);
  // Three discovery workers and two uploaders make five start entries. The setup messages are
  // awaited as well, because they arrive after the start.
  EXPECT_TRUE(eventually([](const Received& r) {
    return r.startAlias.size() == 5 && r.uploadTaskIds.count("upload0") &&
           r.uploadTaskIds.count("upload1");
  }));
  std::lock_guard lock(gReceived.mutex);
  for (const auto& [name, alias] : gReceived.startAlias) EXPECT_EQ(alias, "Start") << name;
  // Compares the whole list, so a second setup message to an uploader would fail here too.
  EXPECT_EQ(gReceived.uploadTaskIds["upload0"], std::vector<std::int64_t>{kSetupTaskId});
  EXPECT_EQ(gReceived.uploadTaskIds["upload1"], std::vector<std::int64_t>{kSetupTaskId});
}

// One sync action: how to send it and how to tell that its values have arrived. The same predicate
// is applied to the controller's state and to the snapshots in the workers.
struct SyncCase {
  const char* name;
  std::function<void(state::Container&)> dispatch;
  std::function<bool(const SyncState&)> applied;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncActionTest : public ControllerTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncActionTest, CopiesItsValuesAndPublishesToTheDiscoveryWorkersOnly) {
  GetParam().dispatch(*container);
  EXPECT_TRUE(GetParam().applied(controllerState().syncState));

  const auto published = [](const Received& r) {
    // Requires exactly one snapshot per discovery worker, so publishing twice makes the wait fail.
    // The lookup uses find because the argument is const and operator[] would insert.
    for (const char* name : {"scan", "target", "multicast"}) {
      auto it = r.snapshots.find(name);
      if (it == r.snapshots.end() || it->second.size() != 1) return false;
    }
    return true;
  };
  ASSERT_TRUE(eventually(published));
  // Give a stray snapshot to the upload workers time to arrive.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(gReceived.mutex);
  for (const char* name : {"scan", "target", "multicast"}) {
    EXPECT_TRUE(GetParam().applied(gReceived.snapshots[name][0])) << name;
  }
  // An entry exists once a snapshot has arrived, so a missing key means that the worker got none.
  // The loop above indexes just the discovery workers and so creates no entry here.
  EXPECT_FALSE(gReceived.snapshots.count("upload0"));
  EXPECT_FALSE(gReceived.snapshots.count("upload1"));
}

// Builds an equal value on every call, so one call can supply the action and another the expected
// result.
platform::crypto::StoredSecurityContext otherContext() {
  platform::crypto::StoredSecurityContext c;
  c.certificateHash = "ABCDEF";
  return c;
}

// The last argument turns the case name into the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncActionTest,
    ::testing::Values(
        SyncCase{"Settings",
                 [](state::Container& c) {
                   c.dispatch(parentIsolateProvider,
                              IsolateSyncSettingsAction(std::vector<std::string>{"10.*"},
                                                        std::nullopt, "224.0.0.170", 900));
                 },
                 [](const SyncState& s) {
                   return s.networkWhitelist == std::vector<std::string>{"10.*"} &&
                          !s.networkBlacklist && s.multicastGroup == "224.0.0.170" &&
                          s.discoveryTimeout == 900;
                 }},
        SyncCase{"ServerState",
                 [](state::Container& c) {
                   c.dispatch(parentIsolateProvider, IsolateSyncServerStateAction(SyncServerValues{
                                                         "Server", "QUJD", "abc", 51520,
                                                         ProtocolType::http, false, true}));
                 },
                 [](const SyncState& s) {
                   return s.alias == "Server" && s.avatarBase64 == "QUJD" &&
                          s.avatarHash == "abc" && s.port == 51520 &&
                          s.protocol == ProtocolType::http && !s.serverRunning && s.download;
                 }},
        SyncCase{"DeviceInfo",
                 [](state::Container& c) {
                   c.dispatch(parentIsolateProvider, IsolateSyncDeviceInfoAction(DeviceInfoResult{
                                                         DeviceType::headless, "Box"}));
                 },
                 [](const SyncState& s) {
                   return s.deviceInfo == DeviceInfoResult{DeviceType::headless, "Box"};
                 }},
        SyncCase{"SecurityContext",
                 [](state::Container& c) {
                   c.dispatch(parentIsolateProvider,
                              IsolateSyncSecurityContextAction(otherContext()));
                 },
                 [](const SyncState& s) { return s.securityContext == otherContext(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, UploadActionsDrawTheirIdsFromTheCounterAndLeaveTheStateAlone) {
  // A copy, not a reference: it has to keep the old values for the comparison after both actions.
  const ParentIsolateState before = controllerState();
  // The first argument picks the worker by its index, so 1 reaches upload1, and the cancel below
  // has to name the same one.
  IsolateHttpUploadActionResult upload = container->dispatch(
      parentIsolateProvider,
      IsolateHttpUploadAction(1, "s", "t", "f", std::nullopt, "hi", "text/plain", 2, Device{}));
  container->dispatch(parentIsolateProvider, IsolateHttpUploadCancelAction(1, upload.taskId));
  // The counter starts at 0: the upload draws 0 and the cancel message draws 1 for itself, besides
  // the id of the task it cancels.
  EXPECT_EQ(upload.taskId, 0);
  EXPECT_EQ(controllerState(), before);
  // Each worker records on its own thread: wait for both, not only the one that got the task.
  ASSERT_TRUE(eventually([](const Received& r) {
    auto first = r.uploadTaskIds.find("upload0");
    auto second = r.uploadTaskIds.find("upload1");
    return first != r.uploadTaskIds.end() && !first->second.empty() &&
           second != r.uploadTaskIds.end() && second->second.size() == 3;
  }));
  std::lock_guard lock(gReceived.mutex);
  // The ids are in the order of sending: setup, upload, cancel. The other worker must still hold
  // nothing but its setup message.
  EXPECT_EQ(gReceived.uploadTaskIds["upload1"], (std::vector<std::int64_t>{kSetupTaskId, 0, 1}));
  EXPECT_EQ(gReceived.uploadTaskIds["upload0"], std::vector<std::int64_t>{kSetupTaskId});
}

TEST_F(ControllerTest, DisposeKillsEveryWorkerAndKeepsTheConnectors) {
  container->dispatch(parentIsolateProvider, IsolateDisposeAction());
  const ParentIsolateState& s = controllerState();
  // Stops the test before the connectors are dereferenced below, in case dispose had cleared them.
  ASSERT_TRUE(s.httpScanDiscovery);
  EXPECT_TRUE(s.httpScanDiscovery->isolate()->killed());
  EXPECT_TRUE(s.httpTargetDiscovery->isolate()->killed());
  EXPECT_TRUE(s.multicastDiscovery->isolate()->killed());
  for (const auto& upload : s.httpUpload) EXPECT_TRUE(upload.isolate()->killed());
}

// Checks both sides: the secret values must be absent from the text, while the placeholders and
// the harmless alias must still be there.
TEST(SyncStateTest, TextFormHidesKeysAndAvatar) {
  SyncState s;
  s.securityContext.privateKey = "SECRET-KEY";
  s.avatarBase64 = "UElDVFVSRQ==";
  s.alias = "Desk";
  const std::string text = s.toString();
  EXPECT_EQ(text.find("SECRET-KEY"), std::string::npos);
  EXPECT_EQ(text.find("UElDVFVSRQ=="), std::string::npos);
  EXPECT_NE(text.find("securityContext: <SecurityContext>"), std::string::npos);
  EXPECT_NE(text.find("avatarBase64: <set>"), std::string::npos);
  EXPECT_NE(text.find("alias: Desk"), std::string::npos);
}

TEST(ParentIsolateStateTest, ReadingTheControllerBeforeStartUpThrowsNotInitialized) {
  platform::EventLoop loop;
  // Built without the overrides of the fixture, so the provider has no controller to hand out.
  state::Container container(loop);
  try {
    container.read(parentIsolateProvider);
    // Reached when the read returns normally; without it the test would pass although nothing was
    // thrown.
    ADD_FAILURE() << "no error";
  } catch (const state::ProviderNotInitializedError& e) {
    EXPECT_STREQ(e.what(), "Not initialized");
  }
}

}  // namespace
}  // namespace zt::common
