/*
 * Follows messages and calls through the notification service and compares the sound, floating
 * message and dispatcher calls they cause. The service remembers tags for what it has announced,
 * and much of the behaviour rests on that: a repeated item is silent, and clearing or cancelling
 * forgets it so the same item can be announced again. The service tests start the fixture, change
 * a setting or the window state where needed, send something with incoming or invite, and read
 * calls. Small tests at the end cover notice ids, sound files and the settings themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notification_fixture.h"

namespace zt::app {
namespace {

using testing::CallLog;
using testing::Json;

ChatConversation conversation(std::string id, std::string title) {
  ChatConversation c;
  c.id = std::move(id);
  c.title = std::move(title);
  return c;
}

ChatMessage message(std::string id, std::string content,
                    ChatMessageKind kind = ChatMessageKind::text) {
  ChatMessage m;
  m.id = std::move(id);
  m.kind = kind;
  m.content = std::move(content);
  return m;
}

IncomingCallNotice call(std::string sessionId, std::string alias = "Bob") {
  return IncomingCallNotice{.sessionId = std::move(sessionId),
                            .peerAlias = std::move(alias),
                            .peerFingerprint = "FP-BOB",
                            .peerIp = "127.0.0.1"};
}

std::string id(std::string_view tag) {
  return std::to_string(notificationIdOf(tag));
}

const std::string kTone = "zentrove-message-sound play sound/zentrove-crystal.wav";
const std::string kRing = "zentrove-call-sound play sound/zentrove-ring-modern.wav";

class NotificationServiceTest : public testing::NotificationFixture {
 protected:
  // The message id decides whether a message is new, so a second notice needs a new id unless the
  // tags were cleared in between.
  void incoming(std::string conversationId, ChatMessage m, std::string title = "Alice") {
    run(service().notifyIncomingMessage(conversation(conversationId, title), conversationId,
                                        std::move(m)));
  }
  void invite(IncomingCallNotice session) { run(service().notifyIncomingCall(std::move(session))); }
};

TEST_F(NotificationServiceTest, HiddenWindowGivesOneToneAndOneFloatingMessagePerMessage) {
  startWith();
  incoming("c1", message("m1", "hello"));
  incoming("c1", message("m1", "hello"));  // the same message again
  // One set of calls for two deliveries. The player is stopped and set to play once before the
  // tone starts, and the floating message comes last.
  EXPECT_EQ(calls, (CallLog{"zentrove-message-sound stop", "zentrove-message-sound once", kTone,
                            "floating c1 Alice: hello"}));
  EXPECT_TRUE(dispatcher->events.empty());

  calls.clear();
  incoming("c1", message("m2", "again"));
  EXPECT_EQ(calls, (CallLog{"zentrove-message-sound stop", "zentrove-message-sound once", kTone,
                            "floating c1 Alice: again"}));
}

TEST_F(NotificationServiceTest, OnlyAWindowInFrontSilencesMessages) {
  struct Case {
    AppVisibility visibility;
    bool notifies;
  };
  // The first row is the only silent one: visible, focused and not in the tray. Each other row
  // breaks one of these conditions.
  const std::vector<Case> cases = {
      {{.windowVisible = true, .windowFocused = true, .inTray = false}, false},
      {{.windowVisible = true, .windowFocused = false, .inTray = false}, true},
      {{.windowVisible = false, .windowFocused = true, .inTray = false}, true},
      {{.windowVisible = true, .windowFocused = true, .inTray = true}, true},
  };
  startWith();
  int n = 0;
  for (const Case& c : cases) {
    visibility = c.visibility;
    calls.clear();
    // A new id per row, or the row would be silent as a duplicate and tell nothing about the
    // window.
    incoming("c1", message("m" + std::to_string(n++), "hi"));
    EXPECT_EQ(!calls.empty(), c.notifies) << n;
  }
}

TEST_F(NotificationServiceTest, MessageBodyFollowsPreviewSettingKindAndSystemLanguage) {
  struct Case {
    bool preview;
    bool chinese;
    ChatMessageKind kind;
    std::string body;
  };
  // A file shows its name behind a marker in the system language. With the preview off, kind and
  // content are hidden behind one fixed sentence. A system set to German gets the English texts.
  const std::vector<Case> cases = {
      {true, false, ChatMessageKind::text, "see you"},
      {true, false, ChatMessageKind::file, "[File] photo.png"},
      {true, true, ChatMessageKind::file, "[文件] photo.png"},
      {false, false, ChatMessageKind::file, "You have a new message"},
      {false, true, ChatMessageKind::text, "你收到一条新消息"},
  };
  startWith({{"zt_show_message_preview", false}});
  int n = 0;
  for (const Case& c : cases) {
    auto& settings = container->notifier(notificationSettingsProvider);
    run(settings.setShowMessagePreview(c.preview));
    // The program's own language stays English; only the system's counts.
    systemLocale = c.chinese ? DeviceLocale{"zh", "Hans", "CN"} : DeviceLocale{"de", "", "DE"};
    calls.clear();
    const std::string text = c.kind == ChatMessageKind::file ? "photo.png" : "see you";
    incoming("c1", message("m" + std::to_string(n++), text, c.kind));
    EXPECT_EQ(calls.back(), "floating c1 Alice: " + c.body);
  }
}

TEST_F(NotificationServiceTest, SwitchesTurnOffNoticesAndSounds) {
  startWith({{"zt_enable_message_notifications", false}, {"zt_play_call_ringtone", false}});
  incoming("c1", message("m1", "hi"));
  EXPECT_TRUE(calls.empty());
  // Nothing was remembered for the suppressed m1, which is why the same message is announced
  // further down once notices are on.
  EXPECT_TRUE(service().activeTags().empty());

  invite(call("s1"));
  EXPECT_EQ(calls, (CallLog{"call notice " + id("call:s1")}));

  calls.clear();
  run(container->notifier(notificationSettingsProvider).setEnableMessageNotifications(true));
  run(container->notifier(notificationSettingsProvider).setPlayMessageSound(false));
  run(container->notifier(notificationSettingsProvider).setEnableCallNotifications(false));
  incoming("c1", message("m1", "hi"));
  invite(call("s2"));
  EXPECT_EQ(calls, (CallLog{"floating c1 Alice: hi"}));
}

TEST_F(NotificationServiceTest, TheSameCallSessionRingsOnce) {
  startWith();
  invite(call("s1"));
  invite(call("s1"));
  // One list for two invitations; the second finds the session already announced. The ringtone
  // loops, unlike the message tone.
  EXPECT_EQ(calls, (CallLog{"zentrove-call-sound stop", "zentrove-call-sound loop", kRing,
                            "call notice " + id("call:s1")}));
  ASSERT_EQ(dispatcher->events.size(), 1u);
  const NotificationEvent& event = dispatcher->events.front();
  EXPECT_EQ(event.title, "Incoming call");
  EXPECT_EQ(event.body, "Bob is calling you");
  // There is no conversation id for a call, so the peer's alias, fingerprint and address travel
  // instead.
  EXPECT_EQ(event.payload,
            R"({"type":"call","conversationId":null,"sessionId":"s1","peerFingerprint":"FP-BOB",)"
            R"("peerAlias":"Bob","peerIp":"127.0.0.1"})");
}

TEST_F(NotificationServiceTest, CallTextsFollowTheSystemLanguage) {
  startWith();
  // An empty alias is put into the sentence as it is, which leaves the leading space expected
  // below.
  invite(call("s1", ""));
  // The language alone picks the texts: zh with no script and region TW gives the Chinese ones,
  // and the change counts from the next call on.
  systemLocale = DeviceLocale{"zh", "", "TW"};
  invite(call("s2"));
  ASSERT_EQ(dispatcher->events.size(), 2u);
  EXPECT_EQ(dispatcher->events[0].body, " is calling you");
  EXPECT_EQ(dispatcher->events[1].title, "来电");
  EXPECT_EQ(dispatcher->events[1].body, "Bob 正在呼叫你");
}

TEST_F(NotificationServiceTest, CancellingACallStopsTheRingtoneAndAllowsANewNotice) {
  startWith();
  invite(call("s1"));
  calls.clear();
  run(service().cancelCallNotification("s1"));
  EXPECT_EQ(calls, (CallLog{"zentrove-call-sound stop", "cancel " + id("call:s1")}));
  // Cancelling dropped the tag, so the same session counts as new and gives a second event.
  invite(call("s1"));
  EXPECT_EQ(dispatcher->events.size(), 2u);
  // The ringtone stops even for a call this service never announced.
  calls.clear();
  run(service().cancelCallNotification("other"));
  EXPECT_EQ(calls.front(), "zentrove-call-sound stop");
}

TEST_F(NotificationServiceTest, SelectingAConversationForgetsEveryMessageTag) {
  startWith();
  incoming("c1", message("m1", "one"));
  incoming("c2", message("m2", "two"), "Carol");
  invite(call("s1"));
  calls.clear();
  run(service().clearConversationNotifications("c1"));
  EXPECT_EQ(calls, (CallLog{"floating clear c1", "cancel " + id("message:c1")}));
  // Clearing c1 cancels the notice of c1 alone but forgets the message tag of c2 as well, so m2 is
  // announced a second time below. The call tag stays.
  EXPECT_EQ(service().activeTags(), (std::set<std::string>{"call:s1"}));
  calls.clear();
  incoming("c2", message("m2", "two"), "Carol");
  EXPECT_EQ(calls.back(), "floating c2 Carol: two");
}

TEST_F(NotificationServiceTest, SoundFailureIsLoggedAndTheNoticeStillShows) {
  startWith();
  soundFails = true;
  incoming("c1", message("m1", "hi"));
  invite(call("s1"));
  EXPECT_EQ(calls.back(), "call notice " + id("call:s1"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "floating c1 Alice: hi"), calls.end());
  EXPECT_TRUE(logged("Failed to play message tone"));
  EXPECT_TRUE(logged("Failed to start call ringtone"));
  EXPECT_TRUE(logged("no audio device"));
}

TEST(NotificationIdTest, IsStablePositiveAndDiffersByTag) {
  EXPECT_EQ(notificationIdOf("message:c1"), notificationIdOf("message:c1"));
  EXPECT_NE(notificationIdOf("message:c1"), notificationIdOf("message:c2"));
  for (const char* tag : {"", "call:s1", "message:会话", "message:c1"}) {
    EXPECT_GE(notificationIdOf(tag), 1) << tag;
  }
}

TEST(SoundAssetTest, SoundsLiveInTheSoundsFolder) {
  EXPECT_EQ(soundAssetFile("/opt/zt/assets", kRingtoneAsset),
            std::filesystem::path("/opt/zt/assets/sounds/zentrove-ring-modern.wav"));
  // The program's own files are there.
  EXPECT_TRUE(std::filesystem::exists(soundAssetFile("../assets", kRingtoneAsset)));
  // The relative path ties this to the working directory: assets has to lie beside the folder the
  // tests run in.
  EXPECT_TRUE(std::filesystem::exists(soundAssetFile("../assets", kMessageToneAsset)));
}

class NotificationSettingsTest : public testing::NotificationFixture {};

TEST_F(NotificationSettingsTest, ReadsAbsentSwitchesAsOnAndWritesBeforeChanging) {
  startWith({{"zt_vibrate_on_call", false}});
  auto& settings = container->notifier(notificationSettingsProvider);
  // One switch was stored as off; the others are absent from the file and equal the defaults.
  EXPECT_EQ(settings.state(), (NotificationSettings{.vibrateOnCall = false}));

  run(settings.setPlayCallRingtone(false));
  run(settings.setVibrateOnCall(true));
  EXPECT_EQ(settings.state(), (NotificationSettings{.playCallRingtone = false}));
  EXPECT_EQ(fileMembers()["zt_play_call_ringtone"], false);
  EXPECT_EQ(fileMembers()["zt_vibrate_on_call"], true);

  failWrites();
  EXPECT_ANY_THROW(run(settings.setShowMessagePreview(false)));
  // The setter writes first and changes its state afterwards, so a failed write leaves the old
  // value in place.
  EXPECT_TRUE(settings.state().showMessagePreview);
}

}  // namespace
}  // namespace zt::app
