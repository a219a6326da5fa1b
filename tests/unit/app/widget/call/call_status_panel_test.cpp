// The one-to-one call panel: status line and controls per status in both twins, the controls'
// actions, the 4 s auto-dismiss and the share flow with its picker.

#include "app/widget/call/call_status_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <thread>

#include "app/widget/call/screen_source_picker.h"
#include "fake_call_panel_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_eventually.h"
#include "tests/support/screenshot.h"

namespace zt::app {
namespace {

using testing::FakeCallPanelPort;
using C = CallControl;

// The media type is left at its default, which the panel shows as an audio call. The default id
// makes repeated calls describe the same call in another status; a test passes another id to mean
// a new call.
CallSessionState session(CallStatus status, std::string id = "s1") {
  CallSessionState s;
  s.sessionId = std::move(id);
  s.status = status;
  s.peerAlias = "Ana";
  return s;
}

// Lets a case name only the fields that differ from a plain session.
CallSessionState with(CallSessionState s, const CallSessionChange& change) {
  return s.copyWith(change);
}

// The two lines are kept apart because the twins differ for a declined call with an error message:
// the desktop panel shows the message, the mobile one keeps "Call declined". A failed call shows
// its message in both.
struct PanelCase {
  const char* name;
  CallSessionState session;
  std::string desktopLine;
  std::string mobileLine;
  std::vector<CallControl> controls;
};

// A connected call's line is joined from parts with " - ": the media type, "Screen sharing" while
// the peer shares, the quality while this side shares, then the share error. So sharingAtDefault,
// where only this side shares, adds just "Clear", while everythingAtOnce shows all four parts.
std::vector<PanelCase> panelCases() {
  CallSessionState video = session(CallStatus::connected);
  video.mediaType = CallMediaType::video;
  return {
      {"outgoing",
       session(CallStatus::outgoingRinging),
       "Calling Ana...",
       "Calling Ana...",
       {C::hangUp}},
      {"incoming",
       session(CallStatus::incomingRinging),
       "Ana is calling...",
       "Ana is calling...",
       {C::accept, C::decline}},
      {"connected",
       session(CallStatus::connected),
       "Audio call connected",
       "Audio call connected",
       {C::mute, C::shareScreen, C::qualityChip, C::hangUp}},
      {"sharingAtDefault",
       with(session(CallStatus::connected), {.localScreenSharing = true}),
       "Audio call connected - Clear",
       "Audio call connected - Clear",
       {C::mute, C::stopShare, C::qualityChip, C::hangUp}},
      {"everythingAtOnce",
       with(video, {.localAudioMuted = true,
                    .localScreenSharing = true,
                    .remoteScreenSharing = true,
                    .screenShareErrorMessage = "Capture broke",
                    .screenShareQuality = ScreenShareQuality::ultra}),
       "Video call connected - Screen sharing - Ultra - Capture broke",
       "Video call connected - Screen sharing - Ultra - Capture broke",
       {C::unmute, C::stopShare, C::qualityChip, C::hangUp}},
      {"declinedBusy",
       with(session(CallStatus::declined), {.errorMessage = "Peer is busy"}),
       "Peer is busy",
       "Call declined",
       {C::close}},
      {"declined", session(CallStatus::declined), "Call declined", "Call declined", {C::close}},
      {"ended", session(CallStatus::ended), "Call ended", "Call ended", {C::close}},
      {"failedWithText",
       with(session(CallStatus::failed), {.errorMessage = "Couldn't start"}),
       "Couldn't start",
       "Couldn't start",
       {C::close}},
      {"failed", session(CallStatus::failed), "Call failed", "Call failed", {C::close}},
      {"idle", session(CallStatus::idle), "Call status: idle", "Call status: idle", {C::close}},
  };
}

// Reads the texts in the order in which the panel lists its controls, so a comparison covers the
// order as well.
std::vector<std::string> buttonTexts(const CallStatusPanel& panel) {
  std::vector<std::string> texts;
  for (CallControl control : panel.shownControls())
    texts.push_back(panel.button(control)->text().toStdString());
  return texts;
}

TEST(CallStatusPanel, StatusLineAndControlsFollowTheCallStatusInBothTwins) {
  for (const PanelCase& c : panelCases()) {
    SCOPED_TRACE(c.name);
    FakeCallPanelPort port;
    CallStatusPanel desktop(port, c.session);
    MobileCallStatusPanel mobile(port, c.session);
    EXPECT_EQ(desktop.statusLabel()->text().toStdString(), c.desktopLine);
    EXPECT_EQ(mobile.statusLabel()->text().toStdString(), c.mobileLine);
    // The vectors are compared element by element, so a control in the wrong place fails as well
    // as one that is missing or extra.
    EXPECT_EQ(desktop.shownControls(), c.controls);
    EXPECT_EQ(mobile.shownControls(), c.controls);
    for (CallControl control : c.controls) EXPECT_NE(desktop.button(control), nullptr);
    // No control is ever shown disabled.
    for (CallControl control : c.controls) EXPECT_TRUE(desktop.button(control)->isEnabled());
  }
  FakeCallPanelPort port;
  CallStatusPanel connected(port, session(CallStatus::connected));
  EXPECT_EQ(buttonTexts(connected),
            (std::vector<std::string>{"Mute", "Share screen", "Clear", "Hang up"}));
  // The chip's text is only the current quality, "Clear" by default, so the tooltip has to say
  // what it sets.
  EXPECT_EQ(connected.button(C::qualityChip)->toolTip(), "Share quality");
  CallStatusPanel incoming(port, session(CallStatus::incomingRinging));
  EXPECT_EQ(buttonTexts(incoming), (std::vector<std::string>{"Accept", "Decline"}));
}

TEST(CallStatusPanel, ControlsAskTheCallServiceAndTheQualityMenuWorksWhileNotSharing) {
  FakeCallPanelPort port;
  // The three panels share one port, so the single list at the end also proves the order of the
  // requests across them.
  CallStatusPanel incoming(port, session(CallStatus::incomingRinging));
  incoming.button(C::accept)->click();
  incoming.button(C::decline)->click();
  CallStatusPanel connected(port, session(CallStatus::connected));
  connected.button(C::mute)->click();
  connected.button(C::hangUp)->click();
  auto* chip = qobject_cast<QToolButton*>(connected.button(C::qualityChip));
  ASSERT_NE(chip, nullptr);
  // This session is connected but shares nothing, so the menu must be filled and usable before any
  // share starts.
  const QList<QAction*> entries = chip->menu()->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0]->text(), "Smooth");
  EXPECT_EQ(entries[1]->text(), "Clear");
  EXPECT_EQ(entries[2]->text(), "Ultra");
  entries[2]->trigger();
  CallStatusPanel ended(port, session(CallStatus::ended));
  ended.button(C::close)->click();
  // "quality ultra" comes from the third menu entry and "clear" from the Close button of the ended
  // call.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"accept", "decline", "mute", "hangup",
                                                  "quality ultra", "clear"}));
}

// Accepting takes seconds (the answer, the media): the card says so at once and offers no
// second accept, until the call's status moves on.
TEST(CallStatusPanel, AnAcceptedCallSaysConnectingUntilItsStatusMovesOn) {
  FakeCallPanelPort port;
  CallStatusPanel panel(port, session(CallStatus::incomingRinging));
  panel.button(C::accept)->click();
  // Lets any queued update of the panel run before its label is read.
  QApplication::processEvents();
  EXPECT_EQ(panel.statusLabel()->text().toStdString(), "Connecting…");
  // Decline stays, so the user can still back out while the call is connecting.
  EXPECT_EQ(panel.shownControls(), std::vector<CallControl>{C::decline});
  // Same id and same status as before, so the panel must keep its own note that the call was
  // accepted.
  panel.setSession(session(CallStatus::incomingRinging));  // a rebuild meanwhile
  EXPECT_EQ(panel.statusLabel()->text().toStdString(), "Connecting…");
  panel.setSession(session(CallStatus::connected));
  EXPECT_EQ(panel.statusLabel()->text().toStdString(), "Audio call connected");
  // The status is the one that was accepted earlier, but the id is new, so the note must not carry
  // over: s2 has not been answered yet.
  panel.setSession(session(CallStatus::incomingRinging, "s2"));  // the next call rings again
  EXPECT_EQ(panel.statusLabel()->text().toStdString(), "Ana is calling...");
  EXPECT_EQ(port.calls, std::vector<std::string>{"accept"});
}

TEST(CallStatusPanel, AFinishedCallsTimerRestartsOnlyForANewIdOrStatus) {
  FakeCallPanelPort port;
  CallStatusPanel panel(port, session(CallStatus::connected));
  EXPECT_FALSE(panel.autoDismissTimer()->isActive());

  panel.setSession(session(CallStatus::ended));
  ASSERT_TRUE(panel.autoDismissTimer()->isActive());
  // The default delay, since the constructor was given none.
  EXPECT_EQ(panel.autoDismissTimer()->interval(), 4000);
  // Time passes here without the event loop running. Of the 4000 ms at most 3400 are then left, so
  // the limit of 3600 used below separates a timer that went on from one that was restarted and
  // stands near 4000.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Other fields of the same finished call: the first 4 s go on.
  panel.setSession(with(session(CallStatus::ended), {.localAudioMuted = true}));
  EXPECT_LT(panel.autoDismissTimer()->remainingTime(), 3600);
  // Another finished status starts them again.
  panel.setSession(session(CallStatus::failed));
  EXPECT_GT(panel.autoDismissTimer()->remainingTime(), 3600);
  // A new call that is in progress stops it.
  panel.setSession(session(CallStatus::outgoingRinging, "s2"));
  EXPECT_FALSE(panel.autoDismissTimer()->isActive());
  // Idle is never cleared by the timer.
  panel.setSession(session(CallStatus::idle, "s3"));
  EXPECT_FALSE(panel.autoDismissTimer()->isActive());
  // The test sleeps far less than 4 s, so no timer had run out and nothing may have been cleared.
  EXPECT_TRUE(port.calls.empty());
}

TEST(CallStatusPanel, AFinishedCallIsClearedWhenItsTimeIsUpUnlessAnotherCallReplacedIt) {
  // Passed to the constructors in place of the 4 s, to keep the test short.
  const auto delay = std::chrono::milliseconds(50);
  FakeCallPanelPort port;
  CallStatusPanel ended(port, session(CallStatus::ended), nullptr, CallPanelForm::desktop, delay);
  MobileCallStatusPanel declined(
      port, with(session(CallStatus::declined, "s2"), {.errorMessage = "Peer is busy"}), nullptr,
      delay);
  // Waits for both twins, each of which clears its own finished call once. The order does not
  // matter, as both requests read "clear".
  ASSERT_TRUE(zt::testing::pumpUntil([&] { return port.calls.size() == 2; }));
  EXPECT_EQ(port.calls, (std::vector<std::string>{"clear", "clear"}));

  // Emptied so that the last check speaks for the replaced panel. The two earlier panels are still
  // alive, so a second clear from either would show up there too.
  port.calls.clear();
  CallStatusPanel replaced(port, session(CallStatus::ended), nullptr, CallPanelForm::desktop,
                           delay);
  // The timer belongs to s1; a finished s4 shown meanwhile keeps its own later timer only
  // when its status changes, so the stale one must see the other id and do nothing.
  replaced.setSession(session(CallStatus::outgoingRinging, "s4"));
  // Three times the delay is 150 ms, so a timer left over from s1 would be due and would fire in
  // processEvents.
  std::this_thread::sleep_for(delay * 3);
  QCoreApplication::processEvents();
  EXPECT_TRUE(port.calls.empty());
}

class ShareFlow : public ::testing::Test {
 protected:
  // Looks for the dialog among the panel's children, so null means that no picker was opened.
  // Events are processed first, so a dialog opened by a queued call is found too.
  DesktopSourcePickerDialog* picker(QWidget& panel) {
    QCoreApplication::processEvents();
    return panel.findChild<DesktopSourcePickerDialog*>();
  }
  FakeCallPanelPort port;
  zt::testing::LogCapture logs;
};

TEST_F(ShareFlow, WithoutSourcesTheSnackSaysSoAndNothingIsDispatched) {
  CallStatusPanel panel(port, session(CallStatus::connected));
  // The fake answers the listing inside the call, so the snack is already there when click()
  // returns.
  panel.button(C::shareScreen)->click();
  EXPECT_EQ(port.snacks, (std::vector<std::string>{"No shareable screen or window found."}));
  EXPECT_EQ(picker(panel), nullptr);
  EXPECT_TRUE(port.calls.empty());
  EXPECT_EQ(logs.count("[SCREEN][PICKER] loaded sources=0", "Zentrove.CallUI"), 1u);
}

TEST_F(ShareFlow, AListingFailureIsLoggedAndShownAsASnack) {
  // With an error set, the panel must show the error text and not the message for an empty list,
  // although the source list is empty here as well.
  port.listError = "portal gone";
  CallStatusPanel panel(port, session(CallStatus::connected));
  panel.button(C::shareScreen)->click();
  EXPECT_EQ(port.snacks, (std::vector<std::string>{"Could not load share sources: portal gone"}));
  EXPECT_EQ(logs.count("[SCREEN][PICKER] failed to load sources: portal gone"), 1u);
  EXPECT_TRUE(port.calls.empty());
}

TEST_F(ShareFlow, ThePickersChoiceIsShared) {
  port.sources = {{"screen:0", "Screen 1", false}, {"window:7", "Editor", true}};
  struct Case {
    std::optional<std::string> choose;  // none: leave the first selected
    std::string expected;
  };
  // The first round leaves the preselected source alone, the second picks the other one.
  for (const Case& c : {Case{std::nullopt, "screen:0"}, Case{"window:7", "window:7"}}) {
    // The port lives through both rounds, so its list is emptied for each. The captured log is
    // not, which is why the counts after the loop look for window:7, shared only in the second
    // round.
    port.calls.clear();
    CallStatusPanel panel(port, session(CallStatus::connected));
    panel.button(C::shareScreen)->click();
    DesktopSourcePickerDialog* dialog = picker(panel);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Share Screen");
    EXPECT_EQ(dialog->selectedId(), "screen:0");
    EXPECT_EQ(dialog->list()->count(), 2);
    // The radio buttons are found by object name, "source:" followed by the id, so
    // "source:window:7" selects the editor window.
    if (c.choose)
      dialog->findChild<QRadioButton*>(QString::fromStdString("source:" + *c.choose))->click();
    zt::testing::saveScreenshot(*dialog, "call_share_picker.png");
    dialog->shareButton()->click();
    EXPECT_EQ(port.calls, (std::vector<std::string>{"share enabled=true source=" + c.expected}));
  }
  // The action and the picker each write their own line, so a share can be followed in the log
  // from the button press to the request.
  EXPECT_EQ(logs.count("[SCREEN][ACTION] dispatch share enabled=true sourceId=window:7"), 1u);
  EXPECT_EQ(logs.count("[SCREEN][PICKER] share pressed sourceId=window:7 name=Editor"), 1u);
}

TEST_F(ShareFlow, CancellingThePickerDispatchesNothing) {
  port.sources = {{"screen:0", "Screen 1", false}};
  CallStatusPanel panel(port, session(CallStatus::connected));
  panel.button(C::shareScreen)->click();
  DesktopSourcePickerDialog* dialog = picker(panel);
  ASSERT_NE(dialog, nullptr);
  dialog->cancelButton()->click();
  EXPECT_TRUE(port.calls.empty());
  // The dialog logs that Cancel was pressed, and the empty result is logged separately; both lines
  // must appear once.
  EXPECT_EQ(logs.count("[SCREEN][PICKER] cancel pressed"), 1u);
  EXPECT_EQ(logs.count("[SCREEN][PICKER] dismissed without selection"), 1u);
}

TEST_F(ShareFlow, StopShareAndTheNarrowTwinDispatchAtOnceWithoutListing) {
  // A source is on offer, so a listing made by mistake would have something to show; the count of
  // 0 proves that none was requested.
  port.sources = {{"screen:0", "Screen 1", false}};
  CallStatusPanel sharing(port, with(session(CallStatus::connected), {.localScreenSharing = true}));
  sharing.button(C::stopShare)->click();
  MobileCallStatusPanel mobile(port, session(CallStatus::connected));
  mobile.button(C::shareScreen)->click();
  EXPECT_EQ(port.listings, 0);
  // Stopping sends an explicit false. The narrow twin leaves both values unset, which the fake
  // writes as "none".
  EXPECT_EQ(port.calls, (std::vector<std::string>{"share enabled=false source=none",
                                                  "share enabled=none source=none"}));
  EXPECT_EQ(picker(mobile), nullptr);
}

TEST(CallStatusPanel, Screenshots) {
  // Declared before the host, so it outlives the panels, which the host deletes as its children.
  FakeCallPanelPort port;
  QWidget host;
  host.resize(600, 260);
  host.setStyleSheet(QStringLiteral("background: #F3F4F6;"));
  auto* desktop =
      new CallStatusPanel(port,
                          with(session(CallStatus::connected),
                               {.localScreenSharing = true, .remoteScreenSharing = true}),
                          &host);
  // The host has no layout, so each panel is placed by hand and takes its height from its size
  // hint.
  desktop->setGeometry(8, 8, 560, desktop->sizeHint().height());
  auto* mobile = new MobileCallStatusPanel(port, session(CallStatus::incomingRinging), &host);
  mobile->setGeometry(8, 140, 360, mobile->sizeHint().height());
  host.show();
  zt::testing::saveScreenshot(host, "call_status_panels.png");
  EXPECT_GT(desktop->height(), 0);
}

}  // namespace
}  // namespace zt::app
