// The program's composition of its subsystems: the server's delegate reaching the workers and the
// sender, and the send notifier built over the server's progress and the workers.

#include "app/provider/startup/program_wiring.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/provider/chat/chat_service.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/favorites/favorites_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/lifecycle/app_visibility_service.h"
#include "app/provider/network/discovery/nearby_devices_refresh_watcher.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_provider.h"
#include "app/util/native/native_providers.h"
#include "common/model/peer_limits.h"
#include "common/src/isolate/isolate_controller.h"
#include "platform/async/sleep.h"
#include "platform/crypto/security_context.h"
#include "platform/http/http_server.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

namespace state = platform::state;
namespace http = platform::http;

// Generated on the first call and shared by the whole test program. The stored settings, the
// workers' state and the TLS server must all use this one identity, since the pinning cases
// compare its certificate hash with the certificate the server presents.
const platform::crypto::StoredSecurityContext& identity() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

// Answers every call with the bytes of its "path" argument.
class EchoChannel final : public AppChannel {
 public:
  // The reply is called before this method returns, so a caller gets its answer within its own
  // call. Echoing the path lets a test prove that the argument came through unchanged.
  void invokeMethod(std::string method, platform::json::Json arguments,
                    Reply<std::optional<platform::Bytes>> reply) override {
    calls.push_back(method);
    const std::string path = arguments.at("path").get<std::string>();
    reply(nullptr, platform::Bytes(path.begin(), path.end()));
  }
  std::vector<std::string> calls;
};

// Builds a container over real persistence in temporary folders, with the program's own delegate
// and send notifier. Tests reach the parts through the container and drive the loop themselves, so
// work queued on the loop makes progress only inside runFor or runUntilComplete.
class ProgramWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PersistenceInitOptions options;
    options.executableFolder = _program.path();
    // Only APPDATA is answered, with the test's own folder. Any other variable reads as unset,
    // which keeps the machine's environment out of the settings.
    options.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "APPDATA") return _config.path().string();
      return std::nullopt;
    };
    options.generateSecurityContext = [] { return identity(); };
    _persistence = PersistenceService::initialize(std::move(options));
    // The container gets a reference to the persistence, not ownership, so _persistence has to
    // outlive it.
    container = std::make_unique<state::Container>(
        loop,
        std::vector<state::Override>{
            persistenceProvider.overrideWithValue(std::ref(*_persistence)),
            persistenceWriterProvider.overrideWithValue(PersistenceWriter(_pool.get_executor())),
            deviceRawInfoProvider.overrideWithValue(getDeviceInfo()),
            common::parentIsolateProvider.overrideWith([](state::Ref& ref) {
              // The controller starts from the stored settings and the shared identity, so its
              // syncState shows what later server changes did to it.
              common::SyncState start = startSyncState(ref.read(settingsProvider), identity(),
                                                       ref.read(deviceInfoProvider), std::nullopt);
              return std::make_unique<common::IsolateController>(
                  common::ParentIsolateState::initial(std::move(start)));
            }),
            serverDelegateProvider.overrideWith(
                [](state::Ref& ref) -> std::shared_ptr<ServerDelegate> {
                  return std::make_shared<ProgramServerDelegate>(ref);
                }),
            appChannelProvider.overrideWithValue(std::shared_ptr<AppChannel>(channel)),
            sendProvider.overrideWith([](state::Ref& ref) { return makeProgramSendNotifier(ref); }),
        });
  }

  void TearDown() override {
    // Joining first lets writes already queued on the pool finish while the loop, the container
    // and the persistence still exist.
    _pool.join();
    loop.shutdown();
    // This reset cannot be left to the destructor. Members go in reverse order of declaration, so
    // _persistence would be destroyed before the container that refers to it.
    container.reset();
  }

  // Runs the loop for a while, or until done() holds.
  void runFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    // Reaching the limit is not reported, so a caller has to check its condition again afterwards.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Sleeps only when the loop had nothing ready. A busy loop is polled again at once, and an
      // idle one does not spin while it waits for the network or the pool.
      if (loop.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static ServerState runningOn(int port) {
    ServerState s;
    s.alias = "Desk";
    s.port = port;
    s.https = true;
    return s;
  }

  platform::EventLoop loop;
  std::shared_ptr<EchoChannel> channel = std::make_shared<EchoChannel>();
  std::unique_ptr<state::Container> container;

 private:
  zt::testing::TempFolder _config;
  zt::testing::TempFolder _program;
  // A single thread, so the writer's jobs run one at a time.
  asio::thread_pool _pool{1};
  // Declared after the folders so that it is destroyed before they are, while its files still have
  // a place.
  std::unique_ptr<PersistenceService> _persistence;
};

TEST_F(ProgramWiringTest, ServerStateChangesReachTheWorkersThroughTheChatWrappedHook) {
  const std::shared_ptr<ServerDelegate> delegate = container->read(serverDelegateProvider);

  // A start on a fallback port: the workers must announce that port, not the configured one.
  delegate->onStateChanged(runningOn(53999));
  const common::SyncState& running = container->read(common::parentIsolateProvider).syncState;
  EXPECT_EQ(running.port, 53999);
  EXPECT_TRUE(running.serverRunning);

  delegate->onStateChanged(std::nullopt);
  const common::SyncState& stopped = container->read(common::parentIsolateProvider).syncState;
  EXPECT_FALSE(stopped.serverRunning);
  // The fallback port must not outlive the server that used it: after the stop, 53999 gives way to
  // the port in the settings.
  EXPECT_EQ(stopped.port, container->read(settingsProvider).port);
}

TEST_F(ProgramWiringTest, ReceiverCancelIsAnsweredByTheSendNotifierOverTheServersProgress) {
  const std::shared_ptr<ServerDelegate> delegate = container->read(serverDelegateProvider);
  EXPECT_FALSE(delegate->cancelOutgoingByReceiver("no-such-session", "127.0.0.1"));
  // The notifier exists now, built from the program's parts; nothing is sending.
  EXPECT_TRUE(container->notifier(sendProvider).state().empty());
  // The upload workers' view over the container must report the same count as the controller it is
  // built on.
  EXPECT_EQ(WorkerUploadWorkers(*container).uploadIsolateCount(),
            container->read(common::parentIsolateProvider).uploadIsolateCount());
}

// One way of reaching the sender: with or without TLS, with or without the matching certificate
// hash in its device record, and whether the notice must get through.
struct CancelNoticeCase {
  const char* name;
  bool https;
  bool rightFingerprint;
  bool arrives;
};

// Over HTTPS the fingerprint decides whether the notice is delivered. Plain HTTP presents no
// certificate to compare, so the first row arrives although its fingerprint is the wrong one.
TEST_F(ProgramWiringTest, CancelNoticeReachesTheSenderOnlyAtItsPinnedIdentity) {
  const std::vector<CancelNoticeCase> cases = {
      {"PlainHttp", false, false, true},
      {"PinnedHttps", true, true, true},
      {"HttpsWithAnotherFingerprint", true, false, false},
  };
  const std::shared_ptr<ServerDelegate> delegate = container->read(serverDelegateProvider);
  for (const CancelNoticeCase& c : cases) {
    http::BindOptions bind;
    // The server presents the shared identity, whose certificateHash is the fingerprint that the
    // matching row expects.
    if (c.https) bind.tls = http::TlsIdentity{identity().privateKey, identity().certificate};
    http::HttpServer server = http::HttpServer::bind(loop.executor(), bind);
    std::vector<std::string> seen;
    server.start(
        [&seen](http::HttpRequest& request, http::HttpResponse& response) -> asio::awaitable<void> {
          seen.push_back(request.method() + " " + request.target());
          std::string body;
          auto sending = response.send(200, "application/json", std::move(body));
          co_await std::move(sending);
        });

    common::Device sender;
    sender.ip = "127.0.0.1";
    sender.port = server.port();
    sender.https = c.https;
    sender.fingerprint = c.rightFingerprint ? identity().certificateHash : std::string(64, 'A');
    // The space in the session id is deliberate: it must arrive as %20 in the query.
    delegate->notifySenderOfCancel(sender, "session 1");

    // An expected notice ends the wait as soon as it is seen. A refused one uses up the full 1500
    // ms, because its absence can only be shown by waiting.
    runFor(std::chrono::milliseconds(c.arrives ? 5000 : 1500), [&] { return !seen.empty(); });
    if (c.arrives) {
      // ASSERT leaves the test here on a wrong count, so seen[0] is not read from an empty list.
      ASSERT_EQ(seen.size(), 1u) << c.name;
      EXPECT_EQ(seen[0], "POST /api/zentrove/v2/cancel?sessionId=session%201") << c.name;
    } else {
      EXPECT_TRUE(seen.empty()) << c.name;
    }
    server.close();
  }
}

TEST_F(ProgramWiringTest, ALoneTextTheReceiverTookIsSentInTheChat) {
  // Both answers take the text from the request itself and ask for no upload.
  const std::vector<std::pair<int, std::string>> answers = {
      {204, ""}, {200, R"({"sessionId":"r1","files":{}})"}};
  http::HttpServer server = http::HttpServer::bind(loop.executor(), http::BindOptions{});
  std::size_t answered = 0;
  server.start([&](http::HttpRequest&, http::HttpResponse& response) -> asio::awaitable<void> {
    // The first request takes answer 0 and the second answer 1. A third would get answer 1 again
    // instead of an out-of-range throw, but it would raise the count to 3 and fail the check at
    // the end.
    const auto& [status, body] = answers.at(std::min(answered++, answers.size() - 1));
    auto sending = response.send(status, "application/json", body);
    co_await std::move(sending);
  });
  common::Device receiver;
  receiver.ip = "127.0.0.1";
  receiver.port = server.port();
  receiver.https = false;
  receiver.fingerprint = "RECEIVER";
  receiver.alias = "Receiver";
  receiver.version = "2.1";

  // Each session is run to its end before the next begins, which keeps text 0 paired with the 204
  // and text 1 with the 200.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string text = "hello " + std::to_string(i);
    CrossFile file;
    file.name = "message_" + std::to_string(i) + ".txt";
    file.fileType = common::FileType::text;
    file.size = static_cast<std::int64_t>(text.size());
    file.bytes = platform::bytesOf(text);
    auto sending = container->notifier(sendProvider).startSession({file}, receiver);
    loop.runUntilComplete(std::move(sending));
  }

  // Reads the stored messages, not the chat's state in memory, so the test also covers the write.
  // The conversation's key is the receiver's fingerprint behind "fp:".
  auto deliveries = [this] {
    std::vector<ChatMessageDelivery> out;
    for (const ChatMessage& m :
         container->read(chatPersistenceProvider)->loadAllConversationMessages("fp:RECEIVER")) {
      out.push_back(m.delivery);
    }
    return out;
  };
  const std::vector<ChatMessageDelivery> sent(answers.size(), ChatMessageDelivery::sent);
  // The stored delivery may change after startSession has returned, so the loop runs on until both
  // messages are marked sent. The check below repeats the comparison to report what was found if
  // time ran out.
  runFor(std::chrono::milliseconds(5000), [&] { return deliveries() == sent; });
  EXPECT_EQ(deliveries(), sent);
  EXPECT_EQ(answered, answers.size());
  server.close();
}

TEST_F(ProgramWiringTest, ActiveTransfersCountTheBytesTheirFilesReported) {
  // The receiver answers only after a while: the session waits meanwhile.
  http::HttpServer server = http::HttpServer::bind(loop.executor(), http::BindOptions{});
  server.start([&](http::HttpRequest&, http::HttpResponse& response) -> asio::awaitable<void> {
    // The delay keeps the session open long enough to read its byte count before and after
    // progress is reported.
    co_await platform::sleepFor(std::chrono::milliseconds(300));
    auto sending = response.send(403, "application/json", std::string("{}"));
    co_await std::move(sending);
  });
  common::Device receiver;
  receiver.ip = "127.0.0.1";
  receiver.port = server.port();
  receiver.https = false;
  receiver.version = "2.1";
  CrossFile file;
  file.name = "a.bin";
  file.size = 1000;
  // A size of 1000 makes the expected byte count easy to read off a progress fraction.
  file.bytes = platform::Bytes(1000, 7);
  StartSessionOptions options;
  // A known file id lets the test report progress for this very file.
  options.fixedFileIds = std::vector<std::string>{"a"};
  options.registerChatMessages = false;
  SendNotifier& send = container->notifier(sendProvider);
  bool ended = false;
  // Spawned instead of run to completion, because the checks below need the session while it is
  // still under way. The handler only marks the end, whatever the result.
  asio::co_spawn(loop.executor(), send.startSession({file}, receiver, options),
                 [&ended](std::exception_ptr, std::string) { ended = true; });
  runFor(std::chrono::milliseconds(2000), [&] { return !send.state().empty(); });
  ASSERT_EQ(send.state().size(), 1u);
  // An outgoing session appears among the active transfers under its id with "send:" in front.
  const std::string key = "send:" + send.state().begin()->first;

  EXPECT_EQ(activeTransferSessions(*container), (ActiveTransfers{{key, 0}}));
  // Sending reports its progress where the receiving side does.
  container->notifier(serverProvider).progress().setProgress("a", key.substr(5), 0.25);
  // Taking off the five characters of "send:" gave the bare session id for the progress call. The
  // file's 1000 bytes at 0.25 then count as 250.
  EXPECT_EQ(activeTransferSessions(*container), (ActiveTransfers{{key, 250}}));

  runFor(std::chrono::milliseconds(5000), [&] { return ended; });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(activeTransferSessions(*container).empty()) << "a declined session is over";
  server.close();
}

TEST_F(ProgramWiringTest, NotificationRulesSeeWhatTheShellReports) {
  // The source is a function that reads the state anew on each call, so the one made here also
  // sees the later move to the tray.
  const std::function<AppVisibility()> visibility = makeAppVisibilitySource(*container);
  EXPECT_TRUE(isInForeground(visibility()));
  container->notifier(appVisibilityProvider).setInTray(true);
  const AppVisibility inTray = visibility();
  EXPECT_TRUE(inTray.inTray);
  EXPECT_FALSE(inTray.windowVisible);
  EXPECT_FALSE(isInForeground(inTray));
}

TEST_F(ProgramWiringTest, ChatVideoStillsComeThroughTheProgramsChannel) {
  const std::shared_ptr<ChatMediaSource> media = makeChatMediaSource(*container);
  auto asking = media->videoThumbnail("/videos/a.mp4");
  const std::optional<platform::Bytes> still = loop.runUntilComplete(std::move(asking));
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(std::string(still->begin(), still->end()), "/videos/a.mp4");
  // Exactly one call, under the video still's method name: the channel was neither bypassed nor
  // asked twice.
  EXPECT_EQ(channel->calls, std::vector<std::string>{std::string(kGetVideoThumbnailMethod)});
}

TEST_F(ProgramWiringTest, GroupFilesBeforeTheGroupLeaveAMemberlessStandIn) {
  const std::shared_ptr<ServerDelegate> delegate = container->read(serverDelegateProvider);
  // The context gives a member count but names no owner.
  GroupTransferContext context{.groupId = "g1", .groupName = "Team", .memberCount = 3};
  loop.runUntilComplete(delegate->ensureGroupConversation(context, "SENDER"));
  const Group* placeholder = container->read(groupProvider).find("g1");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->isPlaceholder());
  // With no owner in the context, the sender is recorded as the owner.
  EXPECT_EQ(placeholder->ownerFingerprint, "SENDER");
  EXPECT_TRUE(container->read(chatProvider).conversations.contains("group:g1"));

  // A held group is left alone.
  context.ownerFingerprint = "OTHER";
  // This time the context does name an owner, yet the group already held keeps the first one.
  loop.runUntilComplete(delegate->ensureGroupConversation(context, "SENDER"));
  EXPECT_EQ(container->read(groupProvider).find("g1")->ownerFingerprint, "SENDER");
}

TEST_F(ProgramWiringTest, GroupFilesOfAGroupPastTheCapsLeaveNoStandIn) {
  const std::shared_ptr<ServerDelegate> delegate = container->read(serverDelegateProvider);
  auto ensure = [&](GroupTransferContext context, std::string sender) {
    loop.runUntilComplete(delegate->ensureGroupConversation(std::move(context), std::move(sender)));
  };
  // Counts held groups by recorded owner, which can differ from the peer that sent the files.
  auto heldFrom = [&](const std::string& owner) {
    std::size_t n = 0;
    for (const auto& [id, group] : container->read(groupProvider).groups) {
      if (group.ownerFingerprint == owner) ++n;
    }
    return n;
  };
  // One sender, whatever owner its contexts name.
  for (std::size_t i = 0; i < GroupService::kMaxGroupsPerPeer; ++i) {
    // Each context names a different owner, so a limit counted by owner would not be reached. The
    // refusal that follows shows that the count goes by sender.
    ensure({.groupId = "s" + std::to_string(i),
            .groupName = "G",
            .ownerFingerprint = "O" + std::to_string(i)},
           "SENDER");
  }
  EXPECT_THROW(ensure({.groupId = "s-next", .groupName = "G", .ownerFingerprint = "NEW"}, "SENDER"),
               common::PeerInputError);
  // Many senders: the device's own total.
  for (std::size_t i = GroupService::kMaxGroupsPerPeer; i < GroupService::kMaxHeldGroups; ++i) {
    // Counting starts at the number the first sender already holds, so the total ends exactly at
    // kMaxHeldGroups. Each group has its own sender, which keeps the limit per peer out of play.
    ensure({.groupId = "m" + std::to_string(i), .groupName = "G"}, "PEER-" + std::to_string(i));
  }
  // This sender holds no group yet, so only the device's total can refuse it.
  EXPECT_THROW(ensure({.groupId = "m-next", .groupName = "G"}, "ANOTHER"), common::PeerInputError);
  EXPECT_EQ(heldFrom("ANOTHER"), 0u);
  EXPECT_EQ(container->read(groupProvider).groups.size(), GroupService::kMaxHeldGroups);
  EXPECT_FALSE(container->read(chatProvider).conversations.contains("group:m-next"));
  // A held group's files still arrive; a stand-in's name is capped like a group's.
  EXPECT_NO_THROW(ensure({.groupId = "m40", .groupName = "G"}, "ANOTHER"));
  // Frees one place first. Otherwise the full total could cause the next refusal, and the test
  // would say nothing about the name's length. The id "m40" exists only while 40 lies between the
  // limit per peer and the total.
  loop.runUntilComplete(container->notifier(groupProvider).removeGroup("m40"));
  EXPECT_THROW(
      ensure({.groupId = "long", .groupName = std::string(kMaxGroupNameBytes + 1, 'n')}, "ANOTHER"),
      common::PeerInputError);
  EXPECT_EQ(container->read(groupProvider).find("long"), nullptr);
}

TEST_F(ProgramWiringTest, ServerKnowsFavouritesNearbyDevicesAndGroupMembersAndNoStranger) {
  // One address comes from each source: the favourite from the settings, the nearby device from a
  // registration, and the member from a group.
  writeFavorites(container->read(persistenceProvider).get().settings(),
                 {FavoriteDevice{.id = "f", .fingerprint = "FAV", .ip = "10.0.0.2", .alias = "F"}});
  const std::shared_ptr<ServerDelegate> delegate = container->read(serverDelegateProvider);
  loop.runUntilComplete(delegate->registerDevice(
      common::Device{.ip = "10.0.0.3", .port = 51516, .fingerprint = "NEAR", .alias = "N"}));
  EXPECT_FALSE(delegate->isKnownPeer("10.0.0.4")) << "before the group is held";

  Group group{.id = "g1", .name = "Team", .ownerFingerprint = "OWNER"};
  // The second member has no address set. It is there for the empty string below, which must not
  // match it.
  group.members = {GroupMember{.fingerprint = "OWNER", .peerIp = "10.0.0.4"},
                   GroupMember{.fingerprint = "NOIP"}};
  loop.runUntilComplete(container->notifier(groupProvider).upsertGroup(group));
  for (const std::string ip : {"10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
    EXPECT_TRUE(delegate->isKnownPeer(ip)) << ip;
  }
  // An unlisted address, an empty one and the loopback address all count as strangers, even with
  // all three sources filled.
  for (const std::string ip : {"10.0.0.5", "", "127.0.0.1"}) {
    EXPECT_FALSE(delegate->isKnownPeer(ip)) << ip;
  }
}

}  // namespace
}  // namespace zt::app
