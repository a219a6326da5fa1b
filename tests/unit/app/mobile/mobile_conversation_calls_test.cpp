// The calls of the mobile conversation page: where it differs from the desktop pane (no
// WebRTC-only hint, no re-selection, a disabled button for a group it does not hold, the
// narrow panels) and that its panels follow the call service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "app/pages/chat/call/conversation_call_controls.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/mobile/mobile_conversation_page.h"
#include "tests/support/screenshot.h"
#include "tests/unit/app/chat_shell/fake_call_shell_port.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"

namespace zt::app::mobile_calls {
namespace {

using testing::FakeCallShellPort;
using testing::FakeChatShellPort;

void settle() {
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
}

const ChatConversation kDirect{
    .id = "fp:A", .peerFingerprint = "A", .title = "Alice", .peerIp = "10.0.0.5"};
const ChatConversation kGroup{.id = "group:g1",
                              .type = ChatConversationType::group,
                              .title = "Team",
                              .groupId = "g1",
                              .memberCount = 3};

class MobileCallsTest : public ::testing::Test {
 protected:
  void open(const ChatConversation& conversation, std::vector<common::Device> devices = {}) {
    ChatState s;
    s.conversations.insert_or_assign(conversation.id, conversation);
    chat.setChat(std::move(s));
    chat.setDevices(std::move(devices));
    page = std::make_unique<MobileConversationPage>(chat, conversation.id);
    page->attachCalls(calls);
    page->resize(420, 800);
    page->show();
    settle();
    controls()->execDialog = [this](QDialog&) {
      ++dialogs;
      return int(QDialog::Accepted);
    };
    chat.selections.clear();
  }
  ConversationCallControls* controls() { return page->callControls(); }
  QToolButton* button() { return controls()->callButton(); }

  FakeChatShellPort chat;
  FakeCallShellPort calls;
  std::unique_ptr<MobileConversationPage> page;
  int dialogs = 0;
};

TEST_F(MobileCallsTest, DirectStarterCallsWithoutHintOrReselection) {
  // Found over signaling only: the desktop pane would show the WebRTC-only hint first.
  open(kDirect,
       {common::Device{.ip = "10.0.0.5", .port = 51516, .fingerprint = "A", .alias = "Alice"}});
  QTest::mouseClick(button(), Qt::LeftButton);
  settle();
  EXPECT_EQ(calls.calls, std::vector<std::string>{"call A"});
  EXPECT_TRUE(chat.snacks.empty());
  EXPECT_TRUE(chat.selections.empty());
}

TEST_F(MobileCallsTest, GroupButtonIsDisabledForAGroupNotHeldHere) {
  open(kGroup);
  EXPECT_FALSE(button()->isEnabled());

  calls.set({.groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
  settle();
  ASSERT_TRUE(button()->isEnabled());
  zt::testing::saveScreenshot(*page, "mobile_group_starter.png");
  QTest::mouseClick(button(), Qt::LeftButton);
  settle();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"preflight g1", "start room g1"}));
}

TEST_F(MobileCallsTest, NarrowPanelsFollowTheCallAndTheRoom) {
  open(kDirect);
  CallSessionState session{.sessionId = "s1",
                           .isOutgoing = true,
                           .status = CallStatus::declined,
                           .peerAlias = "Alice",
                           .peerFingerprint = "A",
                           .errorMessage = "Alice is busy"};
  calls.setSession(session);
  settle();
  auto* panel = dynamic_cast<MobileCallStatusPanel*>(controls()->callPanel());
  ASSERT_NE(panel, nullptr);
  // The narrow twin's own rule for a declined call.
  EXPECT_EQ(panel->statusLabel()->text(), "Call declined");

  session.status = CallStatus::connected;
  session.remoteScreenSharing = true;
  calls.setSession(session);
  settle();
  ASSERT_NE(controls()->remotePreview(), nullptr);
  EXPECT_EQ(controls()->remotePreview()->kind(), ScreenSharePreviewKind::mobileDirect);
  zt::testing::saveScreenshot(*page, "mobile_call_panel.png");
  QTest::mouseClick(panel->button(CallControl::shareScreen), Qt::LeftButton);
  EXPECT_EQ(calls.panel.calls, std::vector<std::string>{"share enabled=none source=none"});

  page.reset();
  calls.set({.rooms = {GroupCallRoomState{
                 .roomId = "r1",
                 .groupId = "g1",
                 .coordinatorFingerprint = "O",
                 .status = GroupCallRoomStatus::active,
                 .participants = {{.fingerprint = "SELF",
                                   .alias = "Me",
                                   .joinStatus = GroupCallParticipantJoinStatus::joined}}}},
             .groups = {{"g1", "Team"}},
             .selfFingerprint = "SELF"});
  open(kGroup);
  auto* group = dynamic_cast<MobileConversationGroupCallStatusPanel*>(controls()->groupPanel());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->shownControls(),
            (std::vector<CallControl>{CallControl::mute, CallControl::shareScreen,
                                      CallControl::leaveRoom}));
}

}  // namespace
}  // namespace zt::app::mobile_calls
