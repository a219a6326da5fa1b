/*
 * Tests three steps in the life of a notice: handing it to the system service, packing its context
 * into a JSON payload, and acting on that payload when the user taps it. The dispatcher tests rely
 * on the fake service's log, where the order and number of entries show when initialisation
 * happened. The tap tests feed payload text to the handler and compare the window and conversation
 * calls that follow. Failures are provoked with flags and are expected in the log, not as
 * exceptions in the caller.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "notification_fixture.h"

namespace zt::app {
namespace {

using testing::CallLog;

class FakeSystemService final : public SystemNotificationService {
 public:
  void initialize(std::function<void(std::string)> tap) override {
    // Logged before the possible throw, so failed attempts count too; the tap callback is kept
    // just on success.
    log.push_back("initialize");
    if (failInitialize) throw std::runtime_error("service unavailable");
    onTap = std::move(tap);
  }
  void requestPermission() override { log.push_back("permission"); }
  void show(const NotificationEvent& event, bool vibrate) override {
    // Throws before logging, unlike initialize, so a failed notice leaves no entry.
    if (failShow) throw std::runtime_error("cannot show");
    log.push_back("show " + event.title + (vibrate ? " vibrating" : ""));
  }
  void cancel(std::int32_t id) override { log.push_back("cancel " + std::to_string(id)); }

  CallLog log;
  bool failInitialize = false;
  bool failShow = false;
  std::function<void(std::string)> onTap;
};

class DispatcherTest : public testing::NotificationFixture {
 protected:
  // Initialises first and shows id 7 before cancelling it, so the log of a working dispatcher has
  // a fixed order.
  void everyOperation(NotificationDispatcher& d, NotificationSettings settings = {}) {
    run(d.initialize());
    run(d.requestPermissions());
    run(d.showMessageNotification(NotificationEvent{.id = 7, .title = "msg"}, settings));
    run(d.showIncomingCallNotification(NotificationEvent{.id = 8, .title = "call"}, settings));
    run(d.cancelNotification(7));
  }
  std::shared_ptr<FakeSystemService> system = std::make_shared<FakeSystemService>();
};

TEST_F(DispatcherTest, WithoutSystemNoticesNothingTouchesTheService) {
  LocalNotificationDispatcher dispatcher(system, false);
  everyOperation(dispatcher);
  EXPECT_TRUE(system->log.empty());
  EXPECT_FALSE(dispatcher.isInitialized());
  everyOperation(*LocalNotificationDispatcher::instance());
}

TEST_F(DispatcherTest, WithSystemNoticesInitialisesOnceAndVibratesAsSet) {
  std::vector<std::string> tapped;
  LocalNotificationDispatcher dispatcher(system, true,
                                         [&](std::string payload) { tapped.push_back(payload); });
  everyOperation(dispatcher, NotificationSettings{.vibrateOnMessage = false});
  // The message switch is off and the call switch keeps its default, so one entry lacks the
  // vibrating suffix. A single initialize entry shows that the later calls did not repeat it.
  EXPECT_EQ(system->log,
            (CallLog{"initialize", "permission", "show msg", "show call vibrating", "cancel 7"}));
  system->onTap("{}");
  EXPECT_EQ(tapped, (std::vector<std::string>{"{}"}));
}

TEST_F(DispatcherTest, FailuresAreLoggedAndInitialisationIsRetried) {
  LocalNotificationDispatcher dispatcher(system, true);
  system->failInitialize = true;
  run(dispatcher.initialize());
  EXPECT_TRUE(logged("Notification initialization failed"));
  EXPECT_FALSE(dispatcher.isInitialized());

  system->failInitialize = false;
  system->failShow = true;
  // Showing a notice starts the initialisation again because the first attempt failed. It now
  // succeeds, so isInitialized is true although the notice itself fails.
  run(dispatcher.showMessageNotification(NotificationEvent{.title = "x"}, {}));
  EXPECT_TRUE(dispatcher.isInitialized());
  EXPECT_TRUE(logged("Showing message notification failed"));
  EXPECT_TRUE(logged("cannot show"));
  EXPECT_EQ(system->log, (CallLog{"initialize", "initialize"}));
}

TEST(NotificationPayloadTest, WritesAllSixKeysInOrder) {
  const NotificationPayload message{.type = "message", .conversationId = "c1"};
  // Unset fields are written as null and not left out, so the text has the same keys for both
  // types.
  EXPECT_EQ(message.toJsonString(), R"({"type":"message","conversationId":"c1","sessionId":null,)"
                                    R"("peerFingerprint":null,"peerAlias":null,"peerIp":null})");
  const NotificationPayload call{.type = "call",
                                 .sessionId = "s1",
                                 .peerFingerprint = "FP",
                                 .peerAlias = "Bob",
                                 .peerIp = "10.0.0.2"};
  EXPECT_EQ(NotificationPayload::tryParse(call.toJsonString()), call);
}

TEST(NotificationPayloadTest, ParsesOnlyObjectsOfTextsAndNulls) {
  struct Case {
    std::string text;
    std::optional<NotificationPayload> expected;
  };
  // A known key with a number or boolean rejects the whole payload, null counts as unset, and an
  // unknown key is ignored even with a number in it.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
      {R"({"type":"message","conversationId":5})", std::nullopt},
      {R"({"type":true})", std::nullopt},
      {R"({"type":null})", NotificationPayload{}},
      {R"({"conversationId":"c1","extra":1})", NotificationPayload{.conversationId = "c1"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NotificationPayload::tryParse(c.text), c.expected) << c.text;
}

class NotificationTapTest : public testing::NotificationFixture {
 protected:
  NotificationTapHandlers handlers() {
    return NotificationTapHandlers{
        .showFromTray = [this]() -> asio::awaitable<void> {
          calls.push_back("show window");
          co_return;
        },
        .selectConversation = [this](std::string id) -> asio::awaitable<void> {
          if (failSelect) throw std::runtime_error("store closed");
          calls.push_back("select " + id);
          co_return;
        },
        .ensureConversation = [this](
                                  std::string alias, std::string fingerprint,
                                  std::optional<std::string> ip) -> asio::awaitable<std::string> {
          calls.push_back("ensure " + alias + " " + fingerprint + " " + ip.value_or("-"));
          // Built from the fingerprint, so the select that follows can be traced: FP gives "select
          // conv-FP".
          co_return "conv-" + fingerprint;
        }};
  }
  void tap(const std::string& payload) {
    loop.runUntilComplete(handleNotificationTap(payload, handlers()));
  }
  bool failSelect = false;
};

TEST_F(NotificationTapTest, OpensTheConversationTheNoticeIsAbout) {
  struct Case {
    std::string payload;
    CallLog calls;
  };
  // A call needs both alias and fingerprint to reach a conversation; without the alias it stops at
  // the window. Text that is no payload, such as "[1,2]", does not even show the window.
  const std::vector<Case> cases = {
      {NotificationPayload{.type = "message", .conversationId = "c1"}.toJsonString(),
       {"show window", "select c1"}},
      {NotificationPayload{.type = "message"}.toJsonString(), {"show window"}},
      {NotificationPayload{.type = "call", .peerFingerprint = "FP", .peerAlias = "Bob"}
           .toJsonString(),
       {"show window", "ensure Bob FP -", "select conv-FP"}},
      {NotificationPayload{.type = "call", .peerFingerprint = "FP"}.toJsonString(),
       {"show window"}},
      {"[1,2]", {}},
  };
  for (const Case& c : cases) {
    calls.clear();
    tap(c.payload);
    EXPECT_EQ(calls, c.calls) << c.payload;
  }
}

TEST_F(NotificationTapTest, UnknownTypesAndFailuresAreLogged) {
  // A null type parses, so this gets as far as the choice by type and is logged there with an
  // empty name.
  tap(R"({"type":null})");
  EXPECT_TRUE(logged("Unsupported notification payload type: "));
  failSelect = true;
  tap(NotificationPayload{.type = "message", .conversationId = "c1"}.toJsonString());
  EXPECT_TRUE(logged("Failed to handle notification tap"));
  EXPECT_TRUE(logged("store closed"));
}

}  // namespace
}  // namespace zt::app
