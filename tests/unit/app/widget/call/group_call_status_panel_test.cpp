// The group call panels: what the room shows to whom, the controls' actions and the share
// flow that waits for the service.

#include "app/widget/call/group_call_status_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/widget/call/screen_source_picker.h"
#include "fake_call_panel_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/screenshot.h"

namespace zt::app {
namespace {

using testing::FakeCallPanelPort;
using C = CallControl;
using Join = GroupCallParticipantJoinStatus;

GroupCallParticipantState participant(std::string fp, std::string alias, Join join) {
  return {.fingerprint = std::move(fp), .alias = std::move(alias), .joinStatus = join};
}

GroupCallRoomState room() {
  return {.roomId = "r1",
          .groupName = "Team",
          .coordinatorFingerprint = "fp-coord",
          .status = GroupCallRoomStatus::active,
          .participants = {participant("fp-coord", "Coord", Join::joined),
                           participant("fp-me", "Me", Join::joined),
                           participant("fp-new", "Newbie", Join::invited)}};
}

TEST(GroupCallStatusPanel, TitleAndControlsFollowTheRoomAndWhoLooks) {
  GroupCallRoomState sharedByCoord = room();
  sharedByCoord.screenShareOwnerFingerprint = "fp-coord";
  GroupCallRoomState sharedByGone = room();
  sharedByGone.screenShareOwnerFingerprint = "fp-gone";
  GroupCallRoomState meSharing = sharedByCoord;
  meSharing.localScreenSharing = true;
  meSharing.localMuted = true;
  // The coordinator's own room while still inviting shows the in-call controls.
  GroupCallRoomState inviting = room();
  inviting.status = GroupCallRoomStatus::inviting;

  struct Case {
    const char* name;
    GroupCallRoomState room;
    std::string self;
    std::string title;
    std::vector<CallControl> desktop;
    std::vector<CallControl> mobile;
  };
  const std::vector<Case> cases{
      {"invited",
       room(),
       "fp-new",
       "Incoming group call · Team",
       {C::decline, C::accept},
       {C::decline, C::accept}},
      {"member",
       room(),
       "fp-me",
       "Team · Group voice active",
       {C::mute, C::shareScreen, C::qualityChip, C::leaveRoom},
       {C::mute, C::shareScreen, C::leaveRoom}},
      {"coordinatorInviting",
       inviting,
       "fp-coord",
       "Team · Group voice active",
       {C::mute, C::shareScreen, C::qualityChip, C::endRoom},
       {C::mute, C::shareScreen, C::endRoom}},
      {"anotherShares",
       sharedByCoord,
       "fp-me",
       "Team · Coord is sharing",
       {C::mute, C::shareScreen, C::qualityChip, C::leaveRoom},
       {C::mute, C::shareScreen, C::leaveRoom}},
      {"ownerNotInTheRoom",
       sharedByGone,
       "fp-me",
       "Team · fp-gone is sharing",
       {C::mute, C::shareScreen, C::qualityChip, C::leaveRoom},
       {C::mute, C::shareScreen, C::leaveRoom}},
      // Sharing here wins over another recorded owner.
      {"meSharing",
       meSharing,
       "fp-me",
       "Team · You are sharing your screen",
       {C::unmute, C::stopShare, C::qualityChip, C::leaveRoom},
       {C::unmute, C::stopShare, C::leaveRoom}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCallPanelPort port;
    GroupCallStatusPanel desktop(port, groupCallPanelViewOf(c.room, c.self));
    MobileConversationGroupCallStatusPanel mobile(port, groupCallPanelViewOf(c.room, c.self));
    EXPECT_EQ(desktop.titleLabel()->text().toStdString(), c.title);
    EXPECT_EQ(mobile.titleLabel()->text().toStdString(), c.title);
    EXPECT_EQ(desktop.shownControls(), c.desktop);
    EXPECT_EQ(mobile.shownControls(), c.mobile);
  }
}

TEST(GroupCallStatusPanel, ControlsAskTheGroupCallServiceForTheRoom) {
  FakeCallPanelPort port;
  GroupCallStatusPanel invited(port, groupCallPanelViewOf(room(), "fp-new"));
  EXPECT_EQ(invited.button(C::decline)->text(), "Decline");
  EXPECT_EQ(invited.button(C::accept)->text(), "Accept");
  invited.button(C::accept)->click();
  invited.button(C::decline)->click();
  GroupCallStatusPanel member(port, groupCallPanelViewOf(room(), "fp-me"));
  member.button(C::mute)->click();
  member.button(C::leaveRoom)->click();
  MobileConversationGroupCallStatusPanel coordinator(port,
                                                     groupCallPanelViewOf(room(), "fp-coord"));
  EXPECT_EQ(coordinator.button(C::endRoom)->text(), "End room");
  coordinator.button(C::endRoom)->click();
  EXPECT_EQ(port.calls, (std::vector<std::string>{"answer r1 true", "answer r1 false",
                                                  "group mute r1", "leave r1", "end r1"}));
}

class GroupShareFlow : public ::testing::Test {
 protected:
  DesktopSourcePickerDialog* picker(QWidget& panel) {
    QCoreApplication::processEvents();
    return panel.findChild<DesktopSourcePickerDialog*>();
  }
  FakeCallPanelPort port;
  zt::testing::LogCapture logs;
};

TEST_F(GroupShareFlow, StopShareDispatchesWithoutListingAndTellsWhenDone) {
  GroupCallRoomState sharing = room();
  sharing.localScreenSharing = true;
  port.holdShare = true;
  GroupCallStatusPanel panel(port, groupCallPanelViewOf(sharing, "fp-me"));
  panel.button(C::stopShare)->click();
  EXPECT_EQ(port.listings, 0);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"group share r1 enabled=false source=none"}));
  // Nothing is told before the service finished.
  EXPECT_TRUE(port.plainSnacks.empty());
  port.finishShare(std::nullopt);
  EXPECT_EQ(port.plainSnacks, (std::vector<std::string>{"Screen sharing stopped"}));
  EXPECT_EQ(logs.count("[GROUP][SCREEN] dispatch share room=r1 enabling=false sourceId=null"), 1u);
}

TEST_F(GroupShareFlow, WithoutSourcesTheDesktopPanelWarnsAndDispatchesNothing) {
  GroupCallStatusPanel panel(port, groupCallPanelViewOf(room(), "fp-me"));
  panel.button(C::shareScreen)->click();
  EXPECT_EQ(port.plainSnacks, (std::vector<std::string>{"No shareable screen or window found."}));
  EXPECT_EQ(logs.count("[GROUP][SCREEN] picker has no sources room=r1"), 1u);
  EXPECT_TRUE(port.calls.empty());
}

TEST_F(GroupShareFlow, EachTwinSharesThePickedSourceWithItsOwnPicker) {
  port.sources = {{"screen:0", "Screen 1", false}, {"window:9", "Slides", true}};
  {
    GroupCallStatusPanel desktop(port, groupCallPanelViewOf(room(), "fp-me"));
    desktop.button(C::shareScreen)->click();
    DesktopSourcePickerDialog* dialog = picker(desktop);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<GroupCallDesktopSourcePickerDialog*>(dialog), nullptr);
    dialog->select("window:9");
    dialog->shareButton()->click();
  }
  {
    MobileConversationGroupCallStatusPanel mobile(port, groupCallPanelViewOf(room(), "fp-me"));
    mobile.button(C::shareScreen)->click();
    auto* dialog = qobject_cast<GroupCallDesktopSourcePickerDialog*>(picker(mobile));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Choose a screen or window to share");
    zt::testing::saveScreenshot(*dialog, "group_share_picker.png");
    dialog->shareButton()->click();
  }
  EXPECT_EQ(port.calls, (std::vector<std::string>{"group share r1 enabled=true source=window:9",
                                                  "group share r1 enabled=true source=screen:0"}));
  EXPECT_EQ(port.plainSnacks,
            (std::vector<std::string>{"Screen sharing started", "Screen sharing started"}));
  // Only the desktop twin logs.
  EXPECT_EQ(logs.count("[GROUP][SCREEN] dispatch completed room=r1 enabling=true"), 1u);
}

TEST_F(GroupShareFlow, ARefusalIsShownSimplifiedWithoutTheStartedSnack) {
  port.sources = {{"screen:0", "Screen 1", false}};
  port.shareError = "Bad state: Screen share supports up to 4 active participants.";
  GroupCallStatusPanel panel(port, groupCallPanelViewOf(room(), "fp-me"));
  panel.button(C::shareScreen)->click();
  picker(panel)->shareButton()->click();
  EXPECT_TRUE(port.plainSnacks.empty());
  EXPECT_EQ(port.snacks, (std::vector<std::string>{"Action failed"}));
  EXPECT_EQ(logs.count("[GROUP][SCREEN] toggle failed room=r1: Bad state"), 1u);
}

TEST(GroupCallStatusPanel, Screenshots) {
  FakeCallPanelPort port;
  QWidget host;
  host.resize(600, 200);
  GroupCallRoomState shared = room();
  shared.screenShareOwnerFingerprint = "fp-coord";
  auto* desktop = new GroupCallStatusPanel(port, groupCallPanelViewOf(shared, "fp-me"), &host);
  desktop->setGeometry(8, 8, 560, desktop->sizeHint().height());
  auto* mobile = new MobileConversationGroupCallStatusPanel(
      port, groupCallPanelViewOf(room(), "fp-new"), &host);
  mobile->setGeometry(8, 110, 360, mobile->sizeHint().height());
  host.show();
  zt::testing::saveScreenshot(host, "group_call_panels.png");
  EXPECT_GT(mobile->height(), 0);
}

}  // namespace
}  // namespace zt::app
