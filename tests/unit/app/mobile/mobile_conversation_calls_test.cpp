// The calls of the mobile conversation page: where it differs from the desktop pane (no
// WebRTC-only hint, no re-selection, a disabled button for a group it does not hold, the
// narrow panels) and that its panels follow the call service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/pages/chat/call/conversation_call_controls.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/mobile/mobile_conversation_page.h"
#include "app/widget/call/video_frame_view.h"
#include "tests/support/screenshot.h"
#include "tests/unit/app/chat_shell/fake_call_shell_port.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"

namespace zt::app::mobile_calls {
namespace {

using testing::FakeCallShellPort;
using testing::FakeChatShellPort;

// Runs six rounds because handling one event can post another. Deferred deletes are sent
// explicitly: processEvents leaves them queued, and without that line an object dropped with
// deleteLater would still exist when a test checks that it is gone.
void settle() {
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

const ChatConversation kDirect{
    .id = "fp:A", .peerFingerprint = "A", .title = "Alice", .peerIp = "10.0.0.5"};
// The id "g1" ties this conversation to the groups and rooms that the tests put into the call
// port; the conversation's own id carries the "group:" prefix.
const ChatConversation kGroup{.id = "group:g1",
                              .type = ChatConversationType::group,
                              .title = "Team",
                              .groupId = "g1",
                              .memberCount = 3};

class MobileCallsTest : public ::testing::Test {
 protected:
  // Builds the page in a fixed order: chat state and devices first, since the page looks up its
  // conversation by id, then the call port, then size and show. Calling it again replaces the
  // page, but the call port keeps what a test set before, so a test can open a page onto a call
  // already running.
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
    // Stands in for the modal loop, which would block the test. Each dialog is counted and
    // accepted at once, as if the user had confirmed it.
    controls()->execDialog = [this](QDialog&) {
      ++dialogs;
      return int(QDialog::Accepted);
    };
    // Drops selections recorded while the page opened, so a later check sees just those caused by
    // the test's own action.
    chat.selections.clear();
  }
  ConversationCallControls* controls() { return page->callControls(); }
  QToolButton* button() { return controls()->callButton(); }

  // The ports are declared before the page and so are destroyed after it; the page is built on
  // them and must not outlive them.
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
  // Comparing the full list also proves that a single click started one call and nothing else.
  EXPECT_EQ(calls.calls, std::vector<std::string>{"call A"});
  EXPECT_TRUE(chat.snacks.empty());
  EXPECT_TRUE(chat.selections.empty());
}

TEST_F(MobileCallsTest, GroupButtonIsDisabledForAGroupNotHeldHere) {
  open(kGroup);
  // The conversation exists in the chat, but the call port lists no group yet, and the button
  // depends on the latter.
  EXPECT_FALSE(button()->isEnabled());

  // Adding the group to the port must enable the button on the open page, without building it
  // again.
  calls.set({.groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
  settle();
  ASSERT_TRUE(button()->isEnabled());
  zt::testing::saveScreenshot(*page, "mobile_group_starter.png");
  QTest::mouseClick(button(), Qt::LeftButton);
  settle();
  // One dialog was answered on the way. The next check fixes the order too: the preflight comes
  // before the room is started.
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"preflight g1", "start room g1"}));
}

TEST_F(MobileCallsTest, NarrowPanelsFollowTheCallAndTheRoom) {
  open(kDirect);
  // Starts from a declined call that also has an error message, to see which of the two texts the
  // panel puts in its status label.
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

  // Keeps the session id, so this is an update of the same call. The panel pointer taken above is
  // used again below and therefore relies on the panel surviving the update.
  session.status = CallStatus::connected;
  session.remoteScreenSharing = true;
  calls.setSession(session);
  settle();
  ASSERT_NE(controls()->remotePreview(), nullptr);
  EXPECT_EQ(controls()->remotePreview()->kind(), ScreenSharePreviewKind::mobileDirect);
  zt::testing::saveScreenshot(*page, "mobile_call_panel.png");
  QTest::mouseClick(panel->button(CallControl::shareScreen), Qt::LeftButton);
  // The button passes neither a target state nor a screen source; both are recorded as none.
  EXPECT_EQ(calls.panel.calls, std::vector<std::string>{"share enabled=none source=none"});

  // The old page goes first, so the room is set with no page listening. The page opened next must
  // then build its group panel from the state it finds, not from a change.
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
  // The list is exact and ordered, so an additional button or another order fails as well.
  EXPECT_EQ(group->shownControls(),
            (std::vector<CallControl>{CallControl::mute, CallControl::shareScreen,
                                      CallControl::leaveRoom}));
}

// A drag on a card by `by` on the screen; the card moves under the pointer.
void drag(QWidget& card, QPoint by) {
  // Positions are kept in screen coordinates and converted again before each event, because the
  // card may have moved since the last one. For a drag by (60, 80) the pointer passes (30, 40) on
  // its way. With fixed local points, a card that follows the pointer would add its own movement
  // to the distance.
  const QPoint from = card.mapToGlobal(QPoint(40, 40));
  QTest::mousePress(&card, Qt::LeftButton, {}, card.mapFromGlobal(from));
  QTest::mouseMove(&card, card.mapFromGlobal(from + by / 2));
  QTest::mouseMove(&card, card.mapFromGlobal(from + by));
  QTest::mouseRelease(&card, Qt::LeftButton, {}, card.mapFromGlobal(from + by));
}

void offerTestCard(platform::qt::VideoFrameSink& sink) {
  constexpr int kW = 160, kH = 90;
  // Four bytes for each pixel, 160 * 90 * 4 = 57600 in total. The buffer is shared because the
  // sink also receives its owner, which can keep the pixels alive after this function returns.
  auto rgba = std::make_shared<std::vector<unsigned char>>(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    // The hue depends on the column alone and gives vertical colour bands. Column 0 has hue 0 and
    // column 159 has 159 * 359 / 160 = 356, which stays inside the range QColor accepts.
    const QColor c = QColor::fromHsv((i % kW) * 359 / kW, 200, 230);
    rgba->at(i * 4) = static_cast<unsigned char>(c.red());
    rgba->at(i * 4 + 1) = static_cast<unsigned char>(c.green());
    rgba->at(i * 4 + 2) = static_cast<unsigned char>(c.blue());
    rgba->at(i * 4 + 3) = 255;
  }
  sink.offerRgbaFrame(kW, kH, rgba->data(), rgba);
  // Gives the views a chance to take the frame and repaint before a screenshot is taken.
  settle();
}

TEST_F(MobileCallsTest, ThePeersScreenSpansThePageUnderItsHeaderWithoutMoving) {
  open(kGroup);  // any conversation shows the call's screen
  CallSessionState session{.sessionId = "s1",
                           .status = CallStatus::connected,
                           .peerAlias = "Alice",
                           .peerFingerprint = "A",
                           .remoteScreenSharing = true};
  calls.setSession(session);
  settle();
  ScreenSharePreview* preview = controls()->remotePreview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->kind(), ScreenSharePreviewKind::mobileDirect);
  // The page is 420 wide, so 10 px on both sides leave 400; the top edge and the height are fixed.
  EXPECT_EQ(preview->geometry(), QRect(10, 110, 420 - 20, 180));
  const QRect before = preview->geometry();
  drag(*preview, QPoint(60, 80));
  EXPECT_EQ(preview->geometry(), before);
  // A tap opens the narrow viewer of this call.
  QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(50, 50));
  ASSERT_NE(controls()->viewer(), nullptr);
  EXPECT_NE(qobject_cast<MobileScreenShareViewerPage*>(controls()->viewer()), nullptr);
  // Removing the session must also close a viewer that is still open, not just the preview behind
  // it.
  calls.setSession(std::nullopt);
  settle();
  EXPECT_EQ(controls()->viewer(), nullptr);
}

TEST_F(MobileCallsTest, TheOwnersScreenMovesWithinThePageAndItsViewerLeavesWithTheRoom) {
  GroupCallRoomState room{.roomId = "r1",
                          .groupId = "g1",
                          .coordinatorFingerprint = "O",
                          .status = GroupCallRoomStatus::active,
                          .participants = {{.fingerprint = "O",
                                            .alias = "Olga",
                                            .joinStatus = GroupCallParticipantJoinStatus::joined},
                                           {.fingerprint = "SELF",
                                            .alias = "Me",
                                            .joinStatus = GroupCallParticipantJoinStatus::joined}},
                          .screenShareOwnerFingerprint = "O"};
  // The room names O as the one sharing, and the port lists r1 separately among the rooms with a
  // remote screen. The test sets both before the page opens.
  calls.set({.rooms = {room},
             .remoteScreenRooms = {"r1"},
             .groups = {{"g1", "Team"}},
             .selfFingerprint = "SELF"});
  open(kGroup);
  ScreenSharePreview* preview = controls()->groupRemotePreview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->kind(), ScreenSharePreviewKind::mobileGroup);
  // Compares the end of the label, so whatever stands before the owner's name is left open.
  EXPECT_TRUE(preview->label()->text().endsWith("Olga screen share"));
  // Under the room's panel, 10 px from the sides, 220 high.
  const int below =
      controls()
          ->groupPanel()
          ->mapTo(controls()->groupPanel()->window(), QPoint(0, controls()->groupPanel()->height()))
          .y();
  EXPECT_EQ(preview->x(), 10);
  EXPECT_EQ(preview->width(), 400);
  EXPECT_EQ(preview->height(), 220);
  EXPECT_GT(preview->y(), below);
  offerTestCard(calls.groupScreen);
  zt::testing::saveScreenshot(*page, "mobile_group_screen_preview.png");

  // Remembers the starting place so the move is checked as a difference: a drag of 150 px straight
  // down must shift the card by exactly that much.
  const QPoint place = preview->pos();
  drag(*preview, QPoint(0, 150));
  EXPECT_EQ(preview->pos(), place + QPoint(0, 150));
  // Not off the page.
  drag(*preview, QPoint(-500, 2000));
  EXPECT_EQ(preview->x(), 0);
  // QRect::bottom() is top plus height minus one, so a card resting on the lower edge has its
  // bottom at the pane's height minus 1.
  EXPECT_EQ(preview->geometry().bottom(), page->pane()->height() - 1);

  auto* full = qobject_cast<QPushButton*>(preview->fullScreenControl());
  ASSERT_NE(full, nullptr);
  full->click();
  ScreenShareViewerPage* viewer = controls()->groupViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_NE(qobject_cast<MobileScreenShareViewerPage*>(viewer), nullptr);
  EXPECT_EQ(viewer->hintLabel()->text(), "Pinch to zoom");
  viewer->resize(420, 760);
  zt::testing::saveScreenshot(*viewer, "mobile_group_screen_viewer.png");

  // The room stays in the list with status ended, while its remote screen is no longer listed.
  // Viewer and preview must both go, although the viewer was still open.
  room.status = GroupCallRoomStatus::ended;
  calls.set({.rooms = {room}, .groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
  settle();
  EXPECT_EQ(controls()->groupViewer(), nullptr);
  EXPECT_EQ(controls()->groupRemotePreview(), nullptr);
}

}  // namespace
}  // namespace zt::app::mobile_calls
