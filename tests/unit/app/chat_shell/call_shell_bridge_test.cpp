// The call bridge over a real container and call service: the call the service holds reaches
// the Qt side as the snapshot, and the panels' requests run as the service's actions.
#include "app/pages/chat/call/call_shell_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "app/provider/call/call_activity.h"
#include "app/provider/call/call_service.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/group_call/group_call_service.h"
#include "app/provider/locale/locale_settings.h"
#include "platform/media/media_peer.h"
#include "platform/media/video_frame_relay.h"
#include "platform/qt/media/video_frame_sink.h"
#include "tests/support/quiet_call_parts.h"
#include "tests/unit/app/chat_service/chat_fixture.h"

namespace zt::app::call_bridge_test {
namespace {

namespace asio = boost::asio;

// Messages reach nobody and always arrive: the call's states come from its own actions.
std::unique_ptr<CallService> quietCallService(platform::state::Ref& ref) {
  struct Parts final : app::testing::QuietCallParts {
    const Translations& translations() override { return LocaleSettings::instance().current(); }
    void spawn(asio::awaitable<void> work) override { home->spawn(std::move(work)); }
    platform::EventLoop* home = nullptr;
  };
  auto parts = std::make_shared<Parts>();
  parts->time = 1000;
  parts->home = &ref.home();
  CallServiceParts callParts = app::testing::QuietCallParts::partsOf(parts);
  callParts.activity = ref.read(callActivityProvider);
  return std::make_unique<CallService>(std::move(callParts));
}

template <typename Test>
bool spinUntil(Test test) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!test()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class CallShellBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chat.open({callProvider.overrideWith(quietCallService),
               deviceRawInfoProvider.overrideWithValue(getDeviceInfo())});
    bridge = std::make_unique<CallShellBridge>(
        *chat.container, [this](const std::string& text) { snacks.push_back(text); });
  }
  void TearDown() override {
    bridge->detach();
    bridge.reset();
    chat.close();
  }
  std::optional<CallStatus> status() const {
    const auto& session = bridge->snapshot().session;
    return session ? std::optional(session->status) : std::nullopt;
  }

  testing::ChatInstance chat;
  std::unique_ptr<CallShellBridge> bridge;
  std::vector<std::string> snacks;
};

TEST_F(CallShellBridgeTest, PanelRequestsRunOnTheServiceAndItsCallComesBack) {
  chat.loop->post([c = chat.container.get()] {
    c->notifier(callProvider)
        .receiveIncomingCall(IncomingCall{.sessionId = "call-1",
                                          .callerAlias = "Pear",
                                          .callerFingerprint = "peer-fp",
                                          .ip = "10.0.0.2",
                                          .port = 51516});
  });
  ASSERT_TRUE(spinUntil([&] { return status() == CallStatus::incomingRinging; }));
  EXPECT_EQ(bridge->snapshot().session->peerFingerprint, "peer-fp");

  bridge->declineIncomingCall();
  ASSERT_TRUE(spinUntil([&] { return status() == CallStatus::declined; }));
  bridge->clearCallSession();
  ASSERT_TRUE(spinUntil([&] { return !status(); }));
}

TEST_F(CallShellBridgeTest, StartersReportWhatCannotStart) {
  std::optional<std::string> preflightError;
  bool answered = false;
  bridge->groupCallPreflight("no-such-group", [&](std::optional<GroupCallPreflightCounts> counts,
                                                  std::optional<std::string> error) {
    EXPECT_FALSE(counts);
    preflightError = error;
    answered = true;
  });
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_EQ(preflightError, "Bad state: Group not found.");

  // A target without an address fails in the session, not as an error of the request.
  answered = false;
  std::optional<std::string> startError = "unset";
  bridge->startOutgoingCall(common::Device{.fingerprint = "peer-fp", .alias = "Pear"},
                            [&](std::optional<std::string> error) {
                              startError = error;
                              answered = true;
                            });
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_EQ(startError, std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return status() == CallStatus::failed; }));
}

TEST_F(CallShellBridgeTest, ARoomOwnersScreenReachesItsSinkWhileItArrivesHere) {
  ASSERT_TRUE(spinUntil([&] { return !bridge->snapshot().selfFingerprint.empty(); }));
  EXPECT_EQ(bridge->groupRemoteScreen("r1"), nullptr);  // no such room here

  GroupCallInviteDto invite{
      .requestId = "q1",
      .senderFingerprint = "coord-fp",
      .snapshot = {.room = {.roomId = "r1",
                            .groupId = "g1",
                            .groupName = "Team",
                            .coordinatorFingerprint = "coord-fp",
                            .status = GroupCallRoomStatus::active,
                            .participants = {{.fingerprint = "coord-fp", .alias = "Coord"},
                                             {.fingerprint = bridge->snapshot().selfFingerprint,
                                              .alias = "Me"}},
                            .screenShareOwnerFingerprint = "coord-fp"}}};
  platform::state::Container* c = chat.container.get();
  chat.loop->spawn([c, invite]() -> asio::awaitable<void> {
    auto receiving = c->notifier(groupCallProvider).receiveInvite(invite);
    co_await std::move(receiving);
  });
  ASSERT_TRUE(spinUntil([&] { return bridge->snapshot().rooms.size() == 1; }));
  // Owned by another device, but its screen has not come yet.
  EXPECT_TRUE(bridge->snapshot().remoteScreenRooms.empty());
  EXPECT_EQ(bridge->groupRemoteScreen("r1"), nullptr);

  // The mesh reports the owner's screen on its link.
  chat.loop->post([c] {
    c->notifier(groupCallProvider).updatePeerLink("r1", "coord-fp", {.hasRemoteScreen = true});
  });
  ASSERT_TRUE(spinUntil([&] { return bridge->snapshot().remoteScreenRooms.contains("r1"); }));
  platform::qt::VideoFrameSink* sink = bridge->groupRemoteScreen("r1");
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(bridge->groupRemoteScreen("r1"), sink);  // one sink per room

  // The owner's decoded frames, offered on a streaming thread, are drawn on the Qt thread.
  std::shared_ptr<platform::media::VideoFrameRelay> relay =
      chat.loop
          ->spawn([c]() -> asio::awaitable<std::shared_ptr<platform::media::VideoFrameRelay>> {
            co_return c->notifier(groupCallProvider).remoteShareFrames("r1");
          })
          .get();
  auto frame = std::make_shared<platform::media::VideoFrame>();
  frame->width = 4;
  frame->height = 2;
  frame->rgba.assign(4 * 2 * 4, 200);
  ASSERT_TRUE(spinUntil([&] {
    std::thread([&] { relay->offer("coord-fp", frame); }).join();
    return sink->framesDelivered() > 0;
  }));
  EXPECT_EQ(sink->latestFrame().size(), QSize(4, 2));

  // The panels' requests go to the room's service: it refuses to share in a room not joined yet.
  std::optional<std::string> shareError;
  bool shareAnswered = false;
  bridge->toggleGroupCallScreenShare("r1", "screen-1", true, [&](std::optional<std::string> e) {
    shareError = e;
    shareAnswered = true;
  });
  ASSERT_TRUE(spinUntil([&] { return shareAnswered; }));
  // A state error reaches the panel as its own text, not as "Bad state: ...".
  EXPECT_EQ(shareError, "Group call room is not active.");
  // The quality chip's choice is kept on the room.
  bridge->setGroupCallScreenShareQuality("r1", ScreenShareQuality::ultra);
  ASSERT_TRUE(spinUntil([&] {
    return bridge->snapshot().rooms.front().screenShareQuality == ScreenShareQuality::ultra;
  }));

  // Once the screen is gone the sink goes, and later frames reach nothing.
  chat.loop->post([c] {
    c->notifier(groupCallProvider).updatePeerLink("r1", "coord-fp", {.hasRemoteScreen = false});
  });
  ASSERT_TRUE(spinUntil([&] { return bridge->snapshot().remoteScreenRooms.empty(); }));
  EXPECT_EQ(bridge->groupRemoteScreen("r1"), nullptr);
  std::thread([&] { relay->offer("coord-fp", frame); }).join();
}

}  // namespace
}  // namespace zt::app::call_bridge_test
