// The calls of the desktop shell's conversation pane: the call button starts a one-to-one
// call or a group call after the preflight question, and the pane shows the call's panel as
// the call service reports it.
#include "app/pages/chat/call/conversation_call_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/pages/chat/chat_shell_page.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/zentrove_app.h"
#include "app/widget/call/group_call_preflight_dialog.h"
#include "app/widget/call/video_frame_view.h"
#include "app/widget/chat/message_list_view.h"
#include "fake_call_shell_port.h"
#include "fake_chat_shell_port.h"
#include "tests/support/screenshot.h"

namespace zt::app {
namespace desktop_call_controls_test {

using testing::FakeCallShellPort;
using testing::FakeChatShellPort;

// Processing events does not reliably carry out deleteLater() requests made outside a running
// event loop, so they are sent by hand. Tests that expect a closed viewer or panel to be gone
// depend on this.
void settle() {
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Colour bars, for screens to look at.
void offerTestCard(platform::qt::VideoFrameSink& sink) {
  // Four bytes per pixel, red, green, blue and alpha, in rows without padding.
  constexpr int kW = 160, kH = 90;
  auto rgba = std::make_shared<std::vector<unsigned char>>(kW * kH * 4);
  const QColor bars[] = {Qt::white,   Qt::yellow, Qt::cyan, Qt::green,
                         Qt::magenta, Qt::red,    Qt::blue};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Integer division spreads the seven colours over the width: x = 0 gives 0 and x = 159 gives
      // 1113 / 160 = 6, the last index.
      const QColor c = bars[x * 7 / kW];
      unsigned char* p = rgba->data() + (y * kW + x) * 4;
      p[0] = static_cast<unsigned char>(c.red());
      p[1] = static_cast<unsigned char>(c.green());
      p[2] = static_cast<unsigned char>(c.blue());
      p[3] = 255;
    }
  // The sink gets the raw pixels and also the shared pointer that owns them, so the buffer can
  // outlive this function while the frame is still in use.
  sink.offerRgbaFrame(kW, kH, rgba->data(), rgba);
  settle();
}

// A drag on a card by `by` on the screen, in two moves; the card moves under the pointer.
void drag(QWidget& card, QPoint by) {
  // The path is kept in screen coordinates. The card moves while it is dragged, so each point is
  // mapped to the card again just before use; points fixed relative to the card would add its own
  // movement to the drag.
  const QPoint from = card.mapToGlobal(QPoint(40, 40));
  QTest::mousePress(&card, Qt::LeftButton, {}, card.mapFromGlobal(from));
  QTest::mouseMove(&card, card.mapFromGlobal(from + by / 2));
  QTest::mouseMove(&card, card.mapFromGlobal(from + by));
  QTest::mouseRelease(&card, Qt::LeftButton, {}, card.mapFromGlobal(from + by));
}

// The lan flag decides whether the device carries a record of having been found over HTTP on the
// local network. Without it the starter still calls, but first shows a hint.
common::Device peer(std::optional<std::string> ip, bool lan) {
  common::Device d{.ip = std::move(ip), .port = 51516, .fingerprint = "A", .alias = "Alice"};
  if (lan) d.discoveryMethods.insert(common::HttpDiscovery{.ip = d.ip.value_or("")});
  return d;
}

// Title and address are the same for every fingerprint, so only the fingerprint tells whose
// conversation it is.
ChatConversation directWith(std::string fingerprint) {
  return ChatConversation{.id = "fp:" + fingerprint,
                          .peerFingerprint = fingerprint,
                          .title = "Alice",
                          .peerIp = "10.0.0.5"};
}

// The groupId "g1" is what links this conversation to a known group and to a room. The
// conversation id "group:g1" only selects it.
ChatConversation groupConversation() {
  return ChatConversation{.id = "group:g1",
                          .type = ChatConversationType::group,
                          .title = "Team",
                          .groupId = "g1",
                          .memberCount = 3};
}

// The peer's fingerprint decides which conversation shows the call panel, and the tests vary just
// that and the status.
CallSessionState callWith(std::string fingerprint, CallStatus status) {
  return CallSessionState{.sessionId = "s1",
                          .status = status,
                          .peerAlias = "Alice",
                          .peerFingerprint = std::move(fingerprint),
                          .peerIp = "10.0.0.5"};
}

// The second participant is this device, "SELF". Passing "SELF" as coordinator as well makes this
// device the one that can end the room.
GroupCallRoomState roomOf(std::string groupId, GroupCallRoomStatus status,
                          std::string coordinator) {
  return GroupCallRoomState{
      .roomId = "r1",
      .groupId = std::move(groupId),
      .groupName = "Team",
      .coordinatorFingerprint = coordinator,
      .status = status,
      .participants = {{.fingerprint = coordinator,
                        .alias = "Owner",
                        .role = GroupCallParticipantRole::coordinator,
                        .joinStatus = GroupCallParticipantJoinStatus::joined},
                       {.fingerprint = "SELF",
                        .alias = "Me",
                        .joinStatus = GroupCallParticipantJoinStatus::joined}}};
}

// Opens the shell with one selected conversation and with fakes for chat and calls. Dialogs are
// not shown: the fixture returns answer for them, counts them, and notes whether the Start button
// could be pressed. Both fakes are declared before page and so are destroyed after it, as the page
// works on them until its end.
class DesktopCallControlsTest : public ::testing::Test {
 protected:
  // May be called several times in a test, each call replacing the page. The conversation is
  // selected before the page is built, so it is already on show when the calls are attached.
  void open(ChatConversation conversation, std::vector<common::Device> devices) {
    ChatState s;
    s.conversations.insert_or_assign(conversation.id, conversation);
    s.selectedConversationId = conversation.id;
    chat.setChat(std::move(s));
    chat.setDevices(std::move(devices));
    page = std::make_unique<ChatShellPage>(chat);
    page->attachCalls(calls);
    page->resize(1000, 700);
    page->show();
    settle();
    // Takes the place of running the dialog modally, which would block the test. It can be set
    // only after attachCalls(), on the controls of this page, so each open() sets it again.
    controls()->execDialog = [this](QDialog& dialog) {
      auto* preflight = dynamic_cast<GroupCallPreflightDialog*>(&dialog);
      // The dialog is complete at this point, so the button's state already reflects the counts of
      // the preflight. Any other kind of dialog gives false.
      startEnabled = preflight && preflight->startButton()->isEnabled();
      ++dialogs;
      return answer;
    };
  }
  ConversationCallControls* controls() { return page->callControls(); }
  QToolButton* button() { return controls()->callButton(); }

  FakeChatShellPort chat;
  FakeCallShellPort calls;
  std::unique_ptr<ChatShellPage> page;
  int answer = QDialog::Accepted;
  int dialogs = 0;
  bool startEnabled = false;
};

TEST_F(DesktopCallControlsTest, DirectStarterChecksTheTargetBeforeCalling) {
  struct Case {
    const char* name;
    std::optional<common::Device> device;
    std::vector<std::string> snacks;
    std::vector<std::string> dispatched;
  };
  // This case shows a message and still calls: the hint is a notice, unlike the two refusals
  // before it, which stop the call.
  const std::string hint =
      "Target is currently WebRTC-discovered only. Running LAN endpoint preflight; if it fails, "
      "add peer IP:port manually.";
  const std::vector<Case> cases = {
      {"offline", std::nullopt, {"Target device is offline."}, {}},
      {"no ip", peer("", true), {"Current target has no reachable LAN IP."}, {}},
      {"webrtc only", peer("10.0.0.5", false), {hint}, {"call A"}},
      {"lan", peer("10.0.0.5", true), {}, {"call A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes live through all the cases, so their records are emptied to keep one case out of
    // the next.
    chat.snacks.clear();
    calls.calls.clear();
    std::vector<common::Device> devices;
    if (c.device) devices.push_back(*c.device);
    open(directWith("A"), devices);
    // The page selects its conversation at start, which adds "fp:A" to the record. Only the
    // selection made by the call is of interest here.
    chat.selections.clear();
    // The button stays enabled even with the peer offline. The check runs on the click, so the
    // user is told the reason.
    ASSERT_TRUE(button()->isEnabled());
    QTest::mouseClick(button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(chat.snacks, c.snacks);
    EXPECT_EQ(calls.calls, c.dispatched);
    // Once the call is set up, the conversation with its peer is selected again.
    EXPECT_EQ(chat.selections,
              c.dispatched.empty() ? std::vector<std::string>{} : std::vector<std::string>{"fp:A"});
  }
}

TEST_F(DesktopCallControlsTest, GroupStarterAsksThePreflightAndStartsOnlyOnStart) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> groups;
    std::vector<GroupCallRoomState> rooms;
    int answer;
    std::vector<std::string> dispatched;
  };
  const std::map<std::string, std::string> known = {{"g1", "Team"}};
  // A room blocks the start only if it belongs to this group and is still live. An ended room or
  // one of "g2" leads to the usual question. On "cancel" the preflight has run, but no room is
  // started.
  const std::vector<Case> cases = {
      {"start", known, {}, QDialog::Accepted, {"preflight g1", "start room g1"}},
      {"cancel", known, {}, QDialog::Rejected, {"preflight g1"}},
      {"live room", known, {roomOf("g1", GroupCallRoomStatus::active, "O")}, QDialog::Accepted, {}},
      {"ended room",
       known,
       {roomOf("g1", GroupCallRoomStatus::ended, "O")},
       QDialog::Accepted,
       {"preflight g1", "start room g1"}},
      {"another group's room",
       known,
       {roomOf("g2", GroupCallRoomStatus::active, "O")},
       QDialog::Accepted,
       {"preflight g1", "start room g1"}},
      // The wide pane keeps the button enabled for a group it does not hold; it does nothing.
      {"group missing", {}, {}, QDialog::Accepted, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.calls.clear();
    // Set before open(), so the controls find the groups and rooms as soon as they are attached.
    calls.set({.rooms = c.rooms, .groups = c.groups, .selfFingerprint = "SELF"});
    open(groupConversation(), {});
    // The dialog callback reads answer when it runs, so setting it after open() is early enough.
    answer = c.answer;
    EXPECT_TRUE(button()->isEnabled());
    QTest::mouseClick(button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(calls.calls, c.dispatched);
  }
}

TEST_F(DesktopCallControlsTest, RefusedGroupStartShowsTheShortMessage) {
  calls.set({.groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
  // The error is returned by the fake when the room is started, so the preflight question has
  // already been accepted by then.
  calls.startError = "Bad state: Another group call room is already active.";
  open(groupConversation(), {});
  QTest::mouseClick(button(), Qt::LeftButton);
  settle();
  ASSERT_EQ(chat.snacks.size(), 1u);
  EXPECT_EQ(chat.snacks[0], *calls.startError);  // the shell's port shortens it

  calls.calls.clear();
  // With nobody eligible there is no one to call, so the dialog has to come up with its Start
  // button disabled.
  calls.preflight = GroupCallPreflightCounts{.eligible = 0, .offline = 3};
  QTest::mouseClick(button(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(startEnabled);
}

TEST_F(DesktopCallControlsTest, PanelFollowsTheCallOfTheConversationsPeer) {
  open(directWith("A"), {peer("10.0.0.5", true)});
  EXPECT_EQ(controls()->callPanel(), nullptr);
  EXPECT_FALSE(page->conversationPane()->bannerHost()->isVisible());

  // Another peer's call is not this conversation's.
  calls.setSession(callWith("B", CallStatus::incomingRinging));
  settle();
  EXPECT_EQ(controls()->callPanel(), nullptr);

  // The fingerprint now matches the conversation, and an incoming call must show its panel without
  // any action by the user.
  calls.setSession(callWith("A", CallStatus::incomingRinging));
  settle();
  CallStatusPanel* panel = controls()->callPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(page->conversationPane()->bannerHost()->isVisible());
  // The desktop has to get the plain panel. The mobile one is derived from it, so only a cast can
  // tell them apart.
  EXPECT_EQ(dynamic_cast<MobileCallStatusPanel*>(panel), nullptr);
  EXPECT_EQ(panel->statusLabel()->text(), "Alice is calling...");
  // The click goes to the call service, and the fake only records it. The status does not change
  // until the test sets the next session.
  QTest::mouseClick(panel->button(CallControl::accept), Qt::LeftButton);
  EXPECT_EQ(calls.panel.calls, std::vector<std::string>{"accept"});

  calls.setSession(callWith("A", CallStatus::connected));
  settle();
  ASSERT_EQ(controls()->callPanel(), panel);  // the same card, so its timer is kept
  // The whole list is compared in order, so this also shows that accept is gone once the call is
  // connected.
  EXPECT_EQ(panel->shownControls(),
            (std::vector<CallControl>{CallControl::mute, CallControl::shareScreen,
                                      CallControl::qualityChip, CallControl::hangUp}));
  zt::testing::saveScreenshot(*page, "desktop_call_panel.png");
  QTest::mouseClick(panel->button(CallControl::mute), Qt::LeftButton);
  QTest::mouseClick(panel->button(CallControl::hangUp), Qt::LeftButton);
  // The record was not cleared, so the accept from the ringing state is still in front.
  EXPECT_EQ(calls.panel.calls, (std::vector<std::string>{"accept", "mute", "hangup"}));

  // With no session left, the panel must go and the strip that held it must close too, or an empty
  // band would stay above the messages.
  calls.setSession(std::nullopt);
  settle();
  EXPECT_EQ(controls()->callPanel(), nullptr);
  EXPECT_FALSE(page->conversationPane()->bannerHost()->isVisible());
}

TEST_F(DesktopCallControlsTest, RemoteShareShowsThePeersScreenWhileConnected) {
  open(directWith("A"), {peer("10.0.0.5", true)});
  CallSessionState session = callWith("A", CallStatus::connected);
  calls.setSession(session);
  settle();
  // Being connected is not enough; the preview waits until the peer shares its screen.
  EXPECT_EQ(controls()->remotePreview(), nullptr);

  session.remoteScreenSharing = true;
  calls.setSession(session);
  settle();
  ASSERT_NE(controls()->remotePreview(), nullptr);
  // The preview asks the call service for the screen of this session. The exact match also shows
  // that it was asked for once.
  EXPECT_EQ(calls.calls, std::vector<std::string>{"screen s1"});

  ScreenShareViewerPage* viewer = controls()->remotePreview()->openViewer();
  ASSERT_EQ(controls()->viewer(), viewer);
  // A change that keeps the share keeps the full-screen view.
  session.localAudioMuted = true;
  calls.setSession(session);
  settle();
  // The session is sent anew with each change. Rebuilding the view for every update would throw
  // the user out of full screen on a mere mute.
  ASSERT_NE(controls()->viewer(), nullptr);

  // The call itself goes on here. The end of the share alone has to remove both the preview and
  // the full-screen view.
  session.remoteScreenSharing = false;
  calls.setSession(session);
  settle();
  EXPECT_EQ(controls()->remotePreview(), nullptr);
  EXPECT_EQ(controls()->viewer(), nullptr);  // it closed itself
}

TEST_F(DesktopCallControlsTest, GroupPanelShowsTheLiveRoomOfTheConversationsGroup) {
  // The group is known but has no room, so there is a call button and no panel.
  calls.set({.groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
  open(groupConversation(), {});
  EXPECT_EQ(controls()->groupPanel(), nullptr);
  zt::testing::saveScreenshot(*page, "desktop_group_starter.png");

  // set() replaces the whole snapshot, so groups and own fingerprint have to be given again along
  // with the room.
  calls.set({.rooms = {roomOf("g1", GroupCallRoomStatus::active, "O")},
             .groups = {{"g1", "Team"}},
             .selfFingerprint = "SELF"});
  settle();
  GroupCallStatusPanel* panel = controls()->groupPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->titleLabel()->text(), "Team · Group voice active");
  // The last control depends on the role: coordinator "O" is someone else, so this device can only
  // leave.
  EXPECT_EQ(panel->shownControls().back(), CallControl::leaveRoom);
  QTest::mouseClick(panel->button(CallControl::leaveRoom), Qt::LeftButton);
  EXPECT_EQ(calls.panel.calls, std::vector<std::string>{"leave r1"});

  // This device coordinates: End room.
  calls.set({.rooms = {roomOf("g1", GroupCallRoomStatus::active, "SELF")},
             .groups = {{"g1", "Team"}},
             .selfFingerprint = "SELF"});
  settle();
  ASSERT_NE(controls()->groupPanel(), nullptr);
  // The coordinator's fingerprint equals selfFingerprint now, so the same place offers to end the
  // room for everyone.
  EXPECT_EQ(controls()->groupPanel()->shownControls().back(), CallControl::endRoom);

  // The room is still in the list, but its ended status must be enough to take the panel away.
  calls.set({.rooms = {roomOf("g1", GroupCallRoomStatus::ended, "SELF")},
             .groups = {{"g1", "Team"}},
             .selfFingerprint = "SELF"});
  settle();
  EXPECT_EQ(controls()->groupPanel(), nullptr);
}

TEST_F(DesktopCallControlsTest, ThePeersScreenFloatsOverTheShellInAnyConversation) {
  // The call is with Alice; Bob's conversation is the one shown.
  open(directWith("B"), {peer("10.0.0.5", true)});
  CallSessionState session = callWith("A", CallStatus::connected);
  session.remoteScreenSharing = true;
  calls.setSession(session);
  settle();
  // The panel belongs to Alice's conversation and stays away, while her screen is shown wherever
  // the user is in the shell.
  EXPECT_EQ(controls()->callPanel(), nullptr);
  ScreenSharePreview* preview = controls()->remotePreview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->kind(), ScreenSharePreviewKind::floatingDirect);
  // Its parent is the page and not the conversation pane, so the preview can be dragged across the
  // whole shell.
  EXPECT_EQ(preview->parentWidget(), page.get());
  // Top right, just over the messages.
  const int messagesTop =
      page->conversationPane()->messageList()->mapTo(page.get(), QPoint()).y() + 12;
  // The card is 360 by 200 px with 16 px to the right edge, so it starts at x = 1000 - 16 - 360 =
  // 624.
  EXPECT_EQ(preview->geometry(), QRect(1000 - 16 - 360, messagesTop, 360, 200));

  // Each drag moves it, within -680..220 and -80..420 of its place.
  drag(*preview, QPoint(-100, 50));
  EXPECT_EQ(controls()->previewOffset(), QPointF(-100, 50));
  EXPECT_EQ(preview->geometry().topLeft(), QPoint(1000 - 16 - 360 - 100, messagesTop + 50));
  // Each drag adds to the offset reached so far and the sum is then limited: -100 - 2000 becomes
  // -680 and 50 - 2000 becomes -80.
  drag(*preview, QPoint(-2000, -2000));
  EXPECT_EQ(controls()->previewOffset(), QPointF(-680, -80));
  drag(*preview, QPoint(3000, 3000));
  // The offset and the place on screen are limited separately. An offset of 220 would put the card
  // at 624 + 220 = 844 and its right edge at 1204, beyond the 1000 px window, so the check below
  // looks at the geometry itself.
  EXPECT_EQ(controls()->previewOffset(), QPointF(220, 420));
  // Never off the shell.
  EXPECT_TRUE(page->rect().contains(preview->geometry()));
  // Takes the offset from (220, 420) back to zero, so the screenshot shows the card in its first
  // place.
  drag(*preview, QPoint(-220, -420));
  offerTestCard(calls.screen);
  zt::testing::saveScreenshot(*page, "desktop_call_screen_preview.png");

  // The flag is off but the media still holds the peer's screen: it stays.
  session.remoteScreenSharing = false;
  // Either sign is enough to keep the preview: the peer's flag or the picture the media still
  // holds. It goes only when both are off, as the next step shows.
  calls.set({.session = session, .callHasRemoteScreen = true});
  settle();
  EXPECT_EQ(controls()->remotePreview(), preview);
  calls.set({.session = session});
  settle();
  EXPECT_EQ(controls()->remotePreview(), nullptr);
}

TEST_F(DesktopCallControlsTest, TheFullScreenViewIsAPageOfTheWindowAndLeavesWithTheShare) {
  ChatShellPage* shell = nullptr;
  HomePageHooks hooks{[](HomeTab) {}, [](bool) {}};
  // The home page calls this when it builds its wide layout. The shell belongs to the given
  // parent, and the test keeps a plain pointer to reach its controls.
  hooks.makeDesktopShell = [&](QWidget* parent) {
    shell = new ChatShellPage(chat, parent);
    shell->attachCalls(calls);
    return shell;
  };
  ZentroveApp root(std::move(hooks));
  // Wide enough for the desktop layout. In a narrow window the hook would not run and shell would
  // stay null.
  root.resize(1000, 700);
  root.show();
  settle();
  ASSERT_NE(shell, nullptr);
  CallSessionState session = callWith("A", CallStatus::connected);
  session.remoteScreenSharing = true;
  calls.setSession(session);
  settle();
  ScreenSharePreview* preview = shell->callControls()->remotePreview();
  ASSERT_NE(preview, nullptr);

  // A press and release without movement opens the viewer, while the same press with movement
  // drags the card.
  QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(60, 60));
  // QPointer turns null when the page is destroyed, so the test can ask whether it is gone without
  // touching freed memory.
  QPointer<ScreenShareViewerPage> viewer = shell->callControls()->viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(root.topPage(), viewer.data());
  EXPECT_EQ(viewer->window(), &root) << "inside the window, not a window of its own";
  // As a page of the app it covers the whole window, not just the shell's area.
  EXPECT_EQ(viewer->size(), root.size());
  // The back action leaves it.
  EXPECT_TRUE(root.popPage());
  // The popped page may be deleted through a posted event, so settle() has to run before the
  // pointer is checked.
  settle();
  EXPECT_TRUE(viewer.isNull());
  EXPECT_EQ(root.topPage(), nullptr);

  // Under another page it still leaves when the share ends.
  QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(60, 60));
  // Leaving the viewer did not end the share, so the preview is still there and can open a second
  // viewer.
  viewer = shell->callControls()->viewer();
  ASSERT_NE(viewer, nullptr);
  QPointer<QWidget> over = new QLabel("over");
  // The new page now lies above the viewer. Simply popping the top page when the share ends would
  // close the wrong one.
  root.pushPage(over);
  session.remoteScreenSharing = false;
  calls.setSession(session);
  settle();
  EXPECT_TRUE(viewer.isNull());
  // The viewer was taken out from below and the page above it was left in place.
  EXPECT_EQ(root.topPage(), over.data());
}

// Adds a room in which the coordinator shares the screen. Two facts make up such a share: the room
// names an owner, and the call service lists the room as having a picture. The tests take these
// away separately.
class DesktopGroupScreenTest : public DesktopCallControlsTest {
 protected:
  // The owner "O" is also the room's coordinator, listed as "Owner", which is where the name on
  // the preview comes from.
  static GroupCallRoomState sharedRoom() {
    GroupCallRoomState room = roomOf("g1", GroupCallRoomStatus::active, "O");
    room.screenShareOwnerFingerprint = "O";
    return room;
  }
  // Needs an open page, since it ends by letting the controls react. The room's id has to be "r1",
  // as that is the one listed with a picture.
  void showShare(GroupCallRoomState room = sharedRoom()) {
    calls.set({.rooms = {std::move(room)},
               .remoteScreenRooms = {"r1"},
               .groups = {{"g1", "Team"}},
               .selfFingerprint = "SELF"});
    settle();
  }
};

TEST_F(DesktopGroupScreenTest, TheOwnersScreenShowsOverItsGroupAndDragsWithinItsBounds) {
  calls.set({.groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
  open(groupConversation(), {});
  // Owned but not arriving here yet: nothing to show.
  calls.set({.rooms = {sharedRoom()}, .groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
  settle();
  // The owner is set but the service has no picture for "r1", so a preview now would be an empty
  // frame.
  EXPECT_EQ(controls()->groupRemotePreview(), nullptr);

  showShare();
  ScreenSharePreview* preview = controls()->groupRemotePreview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->kind(), ScreenSharePreviewKind::groupRemote);
  EXPECT_TRUE(preview->label()->text().endsWith("Owner screen share"));
  // The video is drawn from the group call's own sink and not from the one a direct call uses.
  EXPECT_EQ(preview->video()->sink(), &calls.groupScreen);
  // Searches the record for the request, because other calls may have been recorded around it.
  EXPECT_NE(std::find(calls.calls.begin(), calls.calls.end(), "group screen r1"),
            calls.calls.end());
  // Centred over the conversation pane.
  const QRect pane(page->conversationPane()->mapTo(page.get(), QPoint()),
                   page->conversationPane()->size());
  // One pixel of tolerance allows for rounding when an odd width is halved.
  EXPECT_NEAR(preview->geometry().center().x(), pane.center().x(), 1);
  const QPoint place = preview->pos();

  drag(*preview, QPoint(30, -20));
  EXPECT_EQ(controls()->groupPreviewOffset(), QPointF(30, -20));
  EXPECT_EQ(preview->pos(), place + QPoint(30, -20));
  // The limits are narrower than for a direct call: 30 - 900 stops at -220 and -20 - 900 at -80.
  drag(*preview, QPoint(-900, -900));
  EXPECT_EQ(controls()->groupPreviewOffset(), QPointF(-220, -80));
  drag(*preview, QPoint(900, 900));
  EXPECT_EQ(controls()->groupPreviewOffset(), QPointF(220, 80));
  drag(*preview, QPoint(-220, -80));
  // From the far corner (220, 80) this drag leads exactly back, which shows that the part of a
  // drag beyond the limit is not remembered.
  EXPECT_EQ(preview->pos(), place);
  offerTestCard(calls.groupScreen);
  zt::testing::saveScreenshot(*page, "desktop_group_screen_preview.png");

  // With no conversation shown, no room's card either.
  ChatState none;
  // The conversation still exists but is not selected, so the pane is hidden while the room and
  // its share go on.
  none.conversations.insert_or_assign("group:g1", groupConversation());
  chat.setChat(none);
  settle();
  EXPECT_FALSE(page->conversationPane()->isVisible());
  ASSERT_NE(controls()->groupRemotePreview(), nullptr);
  // The card is kept and only hidden, so it can come back when the conversation is selected again.
  // For another group, further down, it is removed altogether.
  EXPECT_FALSE(controls()->groupRemotePreview()->isVisible());
  none.selectedConversationId = "group:g1";
  chat.setChat(none);
  settle();
  EXPECT_TRUE(controls()->groupRemotePreview()->isVisible());

  // Another group's conversation shows no card of this room.
  ChatState other;
  ChatConversation g2 = groupConversation();
  // Both ids are changed: the first makes it another conversation, the second ties it to a group
  // that has no room.
  g2.id = "group:g2";
  g2.groupId = "g2";
  other.conversations.insert_or_assign(g2.id, g2);
  other.selectedConversationId = g2.id;
  chat.setChat(std::move(other));
  settle();
  EXPECT_EQ(controls()->groupRemotePreview(), nullptr);
}

TEST_F(DesktopGroupScreenTest, TheViewerClosesItselfWhenTheShareOrTheRoomEnds) {
  // Three of the ways a share can end are prepared here from the same room, each changing one
  // field. The fourth, a room that is gone, needs no record.
  GroupCallRoomState released = sharedRoom();
  released.screenShareOwnerFingerprint.reset();
  // Another participant took over and its screen has not come yet.
  GroupCallRoomState takenOver = sharedRoom();
  // The owner changes while the room stays active. The viewer must not carry on as if it showed
  // the new owner's screen.
  takenOver.screenShareOwnerFingerprint = "SELF2";
  GroupCallRoomState ended = sharedRoom();
  ended.status = GroupCallRoomStatus::ended;
  struct Case {
    const char* name;
    CallShellSnapshot after;
  };
  // In all four snapshots no room is listed with a picture, so each one has to close the viewer
  // and remove the preview.
  const std::vector<Case> cases{
      {"released", {.rooms = {released}, .groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"}},
      {"takenOver", {.rooms = {takenOver}, .groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"}},
      // The service no longer has the screen, whatever the record says.
      {"ended",
       {.rooms = {ended},
        .remoteScreenRooms = {},
        .groups = {{"g1", "Team"}},
        .selfFingerprint = "SELF"}},
      {"roomGone", {.groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rooms of the case before, so each new page starts with no share and sees it
    // arrive.
    calls.set({.groups = {{"g1", "Team"}}, .selfFingerprint = "SELF"});
    open(groupConversation(), {});
    showShare();
    ASSERT_NE(controls()->groupRemotePreview(), nullptr);
    // The control comes back under a more general type, and the cast confirms that it is a button
    // that can be clicked.
    auto* full = qobject_cast<QPushButton*>(controls()->groupRemotePreview()->fullScreenControl());
    ASSERT_NE(full, nullptr);
    full->click();
    ScreenShareViewerPage* viewer = controls()->groupViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->mode(), ScreenShareViewerMode::groupCall);
    EXPECT_EQ(viewer->roomId(), "r1");
    EXPECT_EQ(viewer->video()->maximumZoom(), 5.0);
    // The picture is the same for every case, so one screenshot is enough.
    if (std::string(c.name) == "released") {
      offerTestCard(calls.groupScreen);
      viewer->resize(800, 500);
      zt::testing::saveScreenshot(*viewer, "desktop_group_screen_viewer.png");
    }

    // A change that keeps the share keeps the viewer.
    GroupCallRoomState muted = sharedRoom();
    // A change in the room that does not concern the share. The viewer has to survive it, or
    // muting would end the full-screen view.
    muted.localMuted = true;
    showShare(muted);
    ASSERT_NE(controls()->groupViewer(), nullptr);

    calls.set(c.after);
    settle();
    EXPECT_EQ(controls()->groupViewer(), nullptr);
    EXPECT_EQ(controls()->groupRemotePreview(), nullptr);
    // The page is destroyed and its pending deletions are run before the next case changes the
    // shared fake, so nothing from this page reacts to it.
    page.reset();
    settle();
  }
}

}  // namespace desktop_call_controls_test
}  // namespace zt::app
