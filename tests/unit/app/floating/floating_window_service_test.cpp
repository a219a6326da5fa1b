/*
 * Runs DesktopFloatingWindowService between a fake host, which logs the commands it receives, and
 * real in-process Qt windows. A test sets the host's state, syncs it into the service, then
 * compares the ordered command log and the widget on screen. Traffic from the floating window
 * enters through the channel addressed to id 0, and pushes to it travel over the same channel.
 * Window creation and channel replies complete on later event loop turns, so tests spin the loop
 * before checking them. The log accumulates across steps, and tests clear it wherever the next
 * expectation starts fresh.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include "app/model/floating_call/floating_window_protocol.h"
#include "app/pages/floating/desktop_floating_call_window.h"
#include "app/pages/floating/desktop_floating_window_service.h"
#include "platform/qt/window/secondary_windows.h"

namespace zt::app {
namespace {

namespace qt = platform::qt;
namespace proto = floating_protocol;
using Kind = DesktopFloatingCallKind;
using Lifecycle = DesktopFloatingCallLifecycle;

// Evaluates the condition once more after the loop, so one that came true during the last pass
// still counts. That also means it can run again after returning true and should have no side
// effects. The limit is a ceiling: success returns at once.
bool spinUntil(const std::function<bool()>& done, int ms = 2000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Always uses up the whole time, unlike spinUntil. It is for checks that something does not
// happen, where there is no condition to wait for.
void spinFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Records every command; the state it derives is whatever the test sets.
class FakeHost : public FloatingWindowHost {
 public:
  DesktopFloatingCallState derived = DesktopFloatingCallState::hidden();
  DesktopFloatingCallPreferencesState prefs{};
  std::optional<CallStatus> callStatus{};
  FloatingGroupCallView rooms{};
  bool minimized = false;
  bool displayFails = false;
  FloatingDisplay display{
      .visiblePosition = QPoint(0, 0), .visibleSize = QSize(800, 600), .fullSize = QSize(800, 600)};
  bool confirm = true;
  // Empty by default, so a prepare resolves to no target unless the test sets one. Opening a call
  // stops there, while opening a message or ending a call goes on.
  std::optional<DesktopFloatingCallOpenTarget> resolves{};  // what a prepare resolves to
  std::vector<std::string> log;

  DesktopFloatingCallState derive() const override {
    // Overlays the current preferences, so a value put in derived.preferences is lost, and a
    // hiddenByUser flipped by hideWindow shows up in the next derive.
    DesktopFloatingCallState s = derived;
    s.preferences = prefs;
    return s;
  }
  DesktopFloatingCallPreferencesState preferences() const override { return prefs; }
  std::optional<CallStatus> activeCallStatus() const override { return callStatus; }
  FloatingGroupCallView groupCalls() const override { return rooms; }
  std::string ownFingerprint() const override { return "own"; }
  bool mainWindowMinimized() const override { return minimized; }
  void showFromTray() override { log.push_back("showFromTray"); }
  void popToRoot() override { log.push_back("popToRoot"); }
  FloatingDisplay primaryDisplay() const override {
    // Throwing stands for a display query that fails; the service has to catch it and still place
    // the window.
    if (displayFails) throw std::runtime_error("no display");
    return display;
  }
  void confirmEndForEveryone(const std::string& room, std::function<void(bool)> answer) override {
    // Answers before returning, so whatever the service does on a yes lands in the log straight
    // after this entry.
    log.push_back("confirm " + room);
    answer(confirm);
  }
  // Like hideWindow, it changes hiddenByUser and leaves enabled alone, so showing cannot undo a
  // disabled preference.
  void showWindow() override {
    log.push_back("showWindow");
    prefs.hiddenByUser = false;
  }
  void hideWindow() override {
    log.push_back("hideWindow");
    prefs.hiddenByUser = true;
  }
  void setOffset(FloatingCallOffset o, Done done) override {
    // The log truncates to whole numbers while prefs keeps the exact value: a move to 300, 40.5 is
    // logged as "setOffset 300,40".
    log.push_back("setOffset " + std::to_string(int(o.x)) + "," + std::to_string(int(o.y)));
    prefs.offset = o;
    done(std::nullopt);
  }
  void prepareOpenTarget(DesktopFloatingCallOpenTarget t, Prepared done) override {
    // The group id wins over the conversation id, and "-" means neither was set. A direct call
    // therefore logs "prepare fp:peer" and a group room "prepare g1".
    log.push_back("prepare " + t.groupId.value_or(t.conversationId.value_or("-")));
    done(resolves, std::nullopt);
  }
  void acceptCall(Done d) override { record("acceptCall", d); }
  void declineCall(Done d) override { record("declineCall", d); }
  void hangupCall(Done d) override { record("hangupCall", d); }
  void toggleCallMute(Done d) override { record("toggleCallMute", d); }
  void answerGroupInvite(std::string room, bool accepted, Done d) override {
    record("answer " + room + (accepted ? " yes" : " no"), d);
  }
  void endGroupRoom(std::string room, Done d) override { record("end " + room, d); }
  void leaveGroupRoom(std::string room, Done d) override { record("leave " + room, d); }
  void toggleGroupMute(std::string room, Done d) override { record("mute " + room, d); }
  void hideMessage(Done d) override { record("hideMessage", d); }

 private:
  // Logs before completing, so commands the service issues from inside the completion appear after
  // the one that triggered them.
  void record(std::string what, Done& done) {
    log.push_back(std::move(what));
    done(std::nullopt);
  }
};

DesktopFloatingCallState directCall(Lifecycle lifecycle) {
  DesktopFloatingCallState s;
  s.visible = true;
  s.kind = Kind::direct;
  s.lifecycle = lifecycle;
  s.sessionId = "s1";
  s.title = "Pear";
  // Accepting and declining are possible while the call rings and at no other time; an active call
  // made here therefore doubles as the "decline not allowed" case.
  s.canAccept = s.canDecline = lifecycle == Lifecycle::incoming;
  s.canToggleMute = s.canEndOrLeave = s.canOpen = s.canHide = true;
  s.openTarget = DesktopFloatingCallOpenTarget{
      .conversationId = "fp:peer", .peerFingerprint = "peer", .peerAlias = "Pear"};
  return s;
}

// An invitation can be accepted or declined but not muted or left; a joined room is the reverse.
// There is no session id, so the room is identified by r1 and its group by g1.
DesktopFloatingCallState groupRoom(bool coordinator, bool invited = false) {
  DesktopFloatingCallState s;
  s.visible = true;
  s.kind = Kind::group;
  s.lifecycle = invited ? Lifecycle::incoming : Lifecycle::active;
  s.roomId = "r1";
  s.groupId = "g1";
  s.title = "Team";
  s.isGroupCoordinator = coordinator;
  s.canAccept = s.canDecline = invited;
  s.canToggleMute = s.canEndOrLeave = !invited;
  s.canOpen = s.canHide = true;
  s.openTarget = DesktopFloatingCallOpenTarget{
      .type = DesktopFloatingCallOpenTargetType::groupConversation, .groupId = "g1"};
  return s;
}

// The in-process windows, with creations that can be held back (never answered).
class GatedWindows : public qt::SecondaryWindows {
 public:
  explicit GatedWindows(qt::InProcessSecondaryWindows& inner) : _inner(inner) {}
  bool hold = false;
  std::vector<Created> held;

  void create(QString argument, Created done) override {
    // A held creation never reaches the inner windows: no widget is built and the fixture's
    // counter stays put. The callback is kept so a test can answer it later, after the service has
    // given up.
    if (hold) {
      held.push_back(std::move(done));
      return;
    }
    _inner.create(std::move(argument), std::move(done));
  }
  void setFrame(qint64 id, QRect frame) override { _inner.setFrame(id, frame); }
  void setTitle(qint64 id, QString title) override { _inner.setTitle(id, title); }
  void show(qint64 id) override { _inner.show(id); }
  void hide(qint64 id) override { _inner.hide(id); }
  void close(qint64 id) override { _inner.close(id); }
  qt::WindowChannel& channel() override { return _inner.channel(); }

 private:
  qt::InProcessSecondaryWindows& _inner;
};

class FloatingWindowServiceTest : public ::testing::Test {
 protected:
  // The factory counts widgets actually built, which exposes duplicate creations that an id check
  // would miss. The 60 ms given to the service is its limit for a creation to answer, short enough
  // for a test to wait it out.
  FloatingWindowServiceTest()
      : inner(channel,
              [this](qint64 id, const QString& argument, qt::WindowChannel& ch) -> QWidget* {
                ++created;
                return makeFloatingCallWindow(id, argument, ch);
              }),
        windows(inner),
        service(windows, host, std::chrono::milliseconds(60)) {}

  // Null while the service has no window id, and also when the id no longer maps to a window. The
  // cast holds because the fixture's factory builds no other widget type.
  DesktopFloatingCallWindow* floating() const {
    return service.windowId()
               ? static_cast<DesktopFloatingCallWindow*>(inner.window(*service.windowId()))
               : nullptr;
  }
  // A visible window is not enough: the title matches only after the state push has arrived and
  // been decoded, so this waits for creation, showing and the push together.
  bool shownWith(const std::string& title) const {
    DesktopFloatingCallWindow* w = floating();
    return w && w->isVisible() && w->shownState().title == title;
  }
  // What the floating window sends, as the main window receives it.
  void send(std::string_view method, QString argument = QStringLiteral("{}")) {
    // Waits for the reply, so the service has finished the command when this returns. A failed
    // assertion leaves this helper, not the calling test.
    bool answered = false;
    channel.invoke(0, QString::fromUtf8(method.data(), int(method.size())), argument,
                   [&](qt::WindowReply r) {
                     answered = true;
                     lastReply = r;
                   });
    ASSERT_TRUE(spinUntil([&] { return answered; })) << method;
  }

  // The order of these members matters. The windows refer to the channel, and the service to the
  // windows and host, so the service is declared last and destroyed first.
  qt::WindowChannel channel;
  qt::InProcessSecondaryWindows inner;
  GatedWindows windows;
  FakeHost host;
  int created = 0;
  qt::WindowReply lastReply;
  DesktopFloatingWindowService service;
};

TEST_F(FloatingWindowServiceTest, PlacesNewWindowsBySavedOffsetOrTheDisplayCorner) {
  struct Case {
    const char* name;
    FloatingCallOffset offset;
    Lifecycle lifecycle;
    Kind kind;
    int displayKind;  // 0 800x600, 1 no visible size, 2 query fails, 3 insane size
    QRect expected;
  };
  // The window is 264x88 with a 24 pixel gap. On 800x600 that gives x = 800 - 264 - 24 = 512, with
  // y = 24 for an active call and 600 - 88 - 24 = 488 for an incoming call or a message. An offset
  // of {0, 0} counts as none saved, and {10000, 5} lies off the display, so both use the corner.
  // The fallback cases imply a 1600x900 area: 1600 - 288 = 1312 and 900 - 112 = 788.
  const std::vector<Case> cases = {
      {"active call", {0, 0}, Lifecycle::active, Kind::direct, 0, {512, 24, 264, 88}},
      {"incoming call", {0, 0}, Lifecycle::incoming, Kind::direct, 0, {512, 488, 264, 88}},
      {"message", {0, 0}, Lifecycle::active, Kind::message, 0, {512, 488, 264, 88}},
      {"saved offset", {300, 40}, Lifecycle::incoming, Kind::direct, 0, {300, 40, 264, 88}},
      {"offset out of bounds", {10000, 5}, Lifecycle::active, Kind::direct, 0, {512, 24, 264, 88}},
      {"full size when no visible size",
       {0, 0},
       Lifecycle::active,
       Kind::direct,
       1,
       {1000 - 288, 24, 264, 88}},
      {"fallback area when the query fails",
       {0, 0},
       Lifecycle::active,
       Kind::direct,
       2,
       {1312, 24, 264, 88}},
      {"fallback area for insane metrics",
       {0, 0},
       Lifecycle::incoming,
       Kind::direct,
       3,
       {1312, 788, 264, 88}},
  };
  for (const Case& c : cases) {
    // A fresh host and service for each case, so no offset, display or state carries over from the
    // one before.
    FakeHost h;
    // Replaces the whole display, which leaves the visible size unset; the corner then comes from
    // the full size, 1000 - 264 - 24 = 712.
    if (c.displayKind == 1) h.display = {.fullSize = QSize(1000, 700)};
    h.displayFails = c.displayKind == 2;
    // The full size is still a sane 800x600 here, yet the expected frame comes from the fallback
    // area: bad metrics discard the display as a whole.
    if (c.displayKind == 3) h.display.visibleSize = QSize(20000, 600);
    DesktopFloatingWindowService s(windows, h);
    s.syncState(DesktopFloatingCallState::hidden());
    DesktopFloatingCallState state = directCall(c.lifecycle);
    state.kind = c.kind;
    state.preferences.offset = c.offset;
    h.minimized = true;
    // initialFrame takes nothing but the offset, so the kind and lifecycle that choose the top or
    // bottom corner come from the state forced here.
    s.forceShowState(state);
    EXPECT_EQ(s.initialFrame(c.offset), c.expected) << c.name;
  }
}

TEST_F(FloatingWindowServiceTest, VisibleStatesShowOneWindowAndHiddenOnesHideIt) {
  host.minimized = true;
  DesktopFloatingCallState ringing = directCall(Lifecycle::incoming);
  service.syncState(ringing);
  service.syncState(ringing);  // while the first creation is under way
  ASSERT_TRUE(spinUntil([&] { return shownWith("Pear"); }));
  EXPECT_EQ(created, 1);
  EXPECT_EQ(floating()->pos(), QPoint(512, 488));
  EXPECT_EQ(floating()->size(), QSize(264, 88));
  EXPECT_EQ(floating()->windowTitle(), "Zentrove Floating Call");
  EXPECT_TRUE(floating()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(floating()->windowFlags() & Qt::FramelessWindowHint);

  // Nothing to carry while the user had hidden it: hiddenByUser is cleared, the window hides.
  host.prefs.hiddenByUser = true;
  service.syncState(DesktopFloatingCallState::hidden(host.prefs));
  EXPECT_FALSE(floating()->isVisible());
  // This is the whole log, so the two ringing syncs before it gave the host no command.
  EXPECT_EQ(host.log, (std::vector<std::string>{"showWindow"}));
  // Gives any push still queued from the ringing syncs time to arrive, since a late one could show
  // the window again.
  spinFor(50);
  EXPECT_FALSE(floating()->isVisible()) << "an earlier push never shows a window hidden since";
}

TEST_F(FloatingWindowServiceTest, ACreationThatNeverAnswersIsGivenUp) {
  windows.hold = true;
  host.minimized = true;
  service.syncState(directCall(Lifecycle::active));
  // Lands while the first creation is still pending and must not start another; the held list
  // would then have two entries.
  service.syncState(directCall(Lifecycle::active));
  spinFor(120);  // past the time limit
  EXPECT_EQ(windows.held.size(), 1u) << "one creation at a time";
  EXPECT_FALSE(service.windowId());
  windows.hold = false;
  service.syncState(directCall(Lifecycle::active));
  ASSERT_TRUE(spinUntil([&] { return shownWith("Pear"); })) << "the next sync tries again";
  const qint64 shown = *service.windowId();
  // The late answer of the abandoned creation: its window is closed, the shown one stays.
  inner.create(R"({"type":"desktop_floating_call"})",
               [&](std::optional<qint64> id, QString e) { windows.held[0](id, e); });
  // The held creation built nothing, so two widgets means the one on screen plus the one made for
  // the late answer.
  ASSERT_TRUE(spinUntil([&] { return created == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(service.windowId(), shown);
  EXPECT_FALSE(inner.window(3)) << "closed";
}

TEST_F(FloatingWindowServiceTest, ActiveCallIsHandedOverOnceWhileTheMainWindowIsInView) {
  service.syncState(directCall(Lifecycle::active));
  // The main window is brought forward and reset to its root before the target is prepared, and
  // the floating window is hidden last. It happens even though the prepare resolves to nothing.
  EXPECT_EQ(host.log, (std::vector<std::string>{"showFromTray", "popToRoot", "prepare fp:peer",
                                                "hideWindow"}));
  host.log.clear();
  // Both restores together log a single hideWindow. Session s1 has already been handed over, so
  // bringing it up again would pull the user back to the call on each restore.
  service.syncForMainWindowRestore();  // same session: hidden again, not reopened
  host.derived = directCall(Lifecycle::active);
  service.syncForMainWindowRestore();
  EXPECT_EQ(host.log, (std::vector<std::string>{"hideWindow"}));
  EXPECT_FALSE(service.windowId()) << "nothing was ever shown";

  // A group room hands over only with someone else in it and no one-to-one call going on.
  host.log.clear();
  // The participant "own" matches the host's fingerprint and does not count as company; the other
  // one has been invited but has not answered.
  host.rooms.rooms = {FloatingGroupCallRoom{
      .roomId = "r1",
      .groupId = "g1",
      .participants = {{.fingerprint = "own", .joinStatus = FloatingGroupJoinStatus::joined},
                       {.fingerprint = "x", .joinStatus = FloatingGroupJoinStatus::invited}}}};
  service.syncState(groupRoom(false));
  EXPECT_TRUE(host.log.empty()) << "everyone else still invited";
  // Accepted is enough to count as present, without having joined. The connected one-to-one call
  // now blocks the hand-over by itself.
  host.rooms.rooms[0].participants[1].joinStatus = FloatingGroupJoinStatus::accepted;
  host.callStatus = CallStatus::connected;
  service.syncState(groupRoom(false));
  EXPECT_TRUE(host.log.empty()) << "a one-to-one call is going on";
  // An ended call still has a status, so the check has to look at its value and not just whether
  // one exists.
  host.callStatus = CallStatus::ended;
  service.syncState(groupRoom(false));
  EXPECT_EQ(host.log,
            (std::vector<std::string>{"showFromTray", "popToRoot", "prepare g1", "hideWindow"}));
}

TEST_F(FloatingWindowServiceTest, MinimisingRevivesTheWindowUnlessItIsDisabled) {
  host.minimized = true;
  host.derived = directCall(Lifecycle::active);
  host.prefs.hiddenByUser = true;
  service.syncState(host.derive());  // hidden by the user: not visible
  service.reviveForMainWindowMinimize();
  // Minimising overrides an earlier hide by the user, and that has to be cleared first or the
  // state would still count as hidden.
  EXPECT_EQ(host.log.front(), "showWindow");
  ASSERT_TRUE(spinUntil([&] { return shownWith("Pear"); }));
  const qint64 first = *service.windowId();
  // Waits until the delayed revives have all fired; one that recreated the window would change the
  // id.
  spinFor(1000);  // all four revive timers
  EXPECT_EQ(*service.windowId(), first) << "revives reuse the new window";
  EXPECT_EQ(floating()->pos(), QPoint(512, 24));

  service.reviveForMainWindowMinimize();
  // Checked without spinning the loop, so the old id is dropped inside the call itself. An empty
  // id passes too, as the replacement may still be on its way.
  EXPECT_NE(service.windowId(), first) << "the old window is closed on minimise";
  ASSERT_TRUE(spinUntil([&] { return shownWith("Pear"); }));

  // Disabled: never shown, neither by a sync nor on minimise.
  service.closeDetachedWindow();
  host.prefs.enabled = false;
  const int before = created;
  service.reviveForMainWindowMinimize();
  spinFor(1000);
  // The build counter also catches a window that was created and closed again, which the id check
  // below would not see.
  EXPECT_EQ(created, before);
  EXPECT_FALSE(service.windowId());
}

// A group room whose conversation is selected has no floating window while the main window
// shows it; minimised, the main window shows nothing, so a mute must not hide the revived one.
TEST_F(FloatingWindowServiceTest, AMuteInAMinimisedWindowsSelectedRoomKeepsTheFloatingWindow) {
  host.minimized = true;
  DesktopFloatingCallState selected = groupRoom(false);
  // The state itself says not visible, so the window awaited below can come only from the revive.
  selected.visible = false;  // its conversation is the main window's selected one
  host.derived = selected;
  service.syncState(host.derive());
  service.reviveForMainWindowMinimize();
  ASSERT_TRUE(spinUntil([&] { return shownWith("Team"); }));

  // Changes the state without making it visible, so the sync has something new to process and
  // could wrongly apply the visible flag.
  host.derived.muted = true;
  service.syncState(host.derive());
  spinFor(50);
  EXPECT_TRUE(floating()->isVisible()) << "the mute hid it";

  host.minimized = false;  // restored: the main window shows the room again
  service.syncState(host.derive());
  EXPECT_FALSE(floating()->isVisible());
}

TEST_F(FloatingWindowServiceTest, CommandsRunTheMatchingActions) {
  struct Case {
    const char* name;
    DesktopFloatingCallState state;
    std::string_view method;
    QString argument;
    bool confirm;
    std::vector<std::string> expected;
  };
  DesktopFloatingCallState noDecline = directCall(Lifecycle::active);
  DesktopFloatingCallState noMute = directCall(Lifecycle::active);
  noMute.canToggleMute = false;
  // Ending opens the conversation first and then hangs up, leaves or ends the room, depending on
  // the kind and on who coordinates. The coordinator is asked beforehand, by title and not by room
  // id, and a refusal stops before anything is opened. The empty lists are commands the state does
  // not allow or arguments without a usable position.
  const std::vector<Case> cases = {
      {"mute a call",
       directCall(Lifecycle::active),
       proto::kToggleMute,
       "{}",
       true,
       {"toggleCallMute"}},
      {"mute a room", groupRoom(false), proto::kToggleMute, "{}", true, {"mute r1"}},
      {"mute not allowed", noMute, proto::kToggleMute, "{}", true, {}},
      {"decline a call",
       directCall(Lifecycle::incoming),
       proto::kDecline,
       "{}",
       true,
       {"declineCall"}},
      {"decline an invitation",
       groupRoom(false, true),
       proto::kDecline,
       "{}",
       true,
       {"answer r1 no"}},
      {"decline not allowed", noDecline, proto::kDecline, "{}", true, {}},
      {"end a call",
       directCall(Lifecycle::active),
       proto::kEndOrLeaveAndOpen,
       "{}",
       true,
       {"prepare fp:peer", "showFromTray", "popToRoot", "hangupCall"}},
      {"leave a room",
       groupRoom(false),
       proto::kEndOrLeaveAndOpen,
       "{}",
       true,
       {"prepare g1", "showFromTray", "popToRoot", "leave r1"}},
      {"end a coordinated room",
       groupRoom(true),
       proto::kEndOrLeaveAndOpen,
       "{}",
       true,
       {"confirm Team", "prepare g1", "showFromTray", "popToRoot", "end r1"}},
      {"ending cancelled",
       groupRoom(true),
       proto::kEndOrLeaveAndOpen,
       "{}",
       false,
       {"confirm Team"}},
      {"hide a call", directCall(Lifecycle::active), proto::kHide, "{}", true, {"hideWindow"}},
      {"moved",
       directCall(Lifecycle::active),
       proto::kMoved,
       R"({"x":300,"y":40.5})",
       true,
       {"setOffset 300,40"}},
      {"moved with only x", directCall(Lifecycle::active), proto::kMoved, R"({"x":3})", true, {}},
      {"moved with a list", directCall(Lifecycle::active), proto::kMoved, "[1,2]", true, {}},
      {"unknown method", directCall(Lifecycle::active), "floating-call-dance", "{}", true, {}},
  };
  for (const Case& c : cases) {
    host.log.clear();
    host.minimized = true;  // no hand-over
    host.confirm = c.confirm;
    host.derived = c.state;
    // The coordinator's room as the room list has it.
    host.rooms.rooms = {FloatingGroupCallRoom{
        .roomId = "r1",
        .groupId = "g1",
        .coordinatorFingerprint = c.state.isGroupCoordinator ? "own" : "other"}};
    // Commands carry little or no detail, so the service acts on the state it was last synced
    // with.
    service.syncState(host.derive());
    // Drops whatever the sync itself logged, leaving just what the command causes.
    host.log.clear();
    send(c.method, c.argument);
    // Refused and unknown commands are answered as successful too; being ignored is not an error.
    EXPECT_TRUE(lastReply.ok) << c.name;
    EXPECT_EQ(host.log, c.expected) << c.name;
  }
  // Differs from the move with x alone, which is ignored and answered as ok: here both keys exist
  // but one has the wrong type.
  send(proto::kMoved, R"({"x":"left","y":1})");
  EXPECT_FALSE(lastReply.ok) << "a position that is not a number is the call's error";
}

TEST_F(FloatingWindowServiceTest, AcceptRevealsTheConversationThenAcceptsTheCallItNames) {
  host.minimized = true;
  host.derived = directCall(Lifecycle::incoming);
  service.syncState(host.derive());
  ASSERT_TRUE(spinUntil([&] { return shownWith("Pear"); }));
  host.log.clear();
  // The session id guards against a click on a card that is out of date: the service shows s1, so
  // a request naming another call does nothing.
  send(proto::kAccept, R"({"sessionId":"another"})");
  EXPECT_TRUE(host.log.empty()) << "a call that is not the one shown is never accepted";

  QElapsedTimer clock;
  clock.start();
  send(proto::kAccept, R"({"sessionId":"s1"})");
  // The reply comes after a pause between revealing the conversation and accepting. A reply sent
  // early would arrive well before 140 ms.
  EXPECT_GE(clock.elapsed(), 140) << "the answer waits for the accept";
  EXPECT_EQ(host.log, (std::vector<std::string>{"showFromTray", "popToRoot", "prepare fp:peer",
                                                "acceptCall"}));
  // Hidden without a hideWindow in the log, so accepting does not mark the window as hidden by the
  // user.
  EXPECT_FALSE(floating()->isVisible());

  // An invitation without a room id answers the live room of the target's group.
  host.log.clear();
  DesktopFloatingCallState invite = groupRoom(false, true);
  invite.roomId.reset();
  // The finished room comes first and has the same group, so taking the first match would answer
  // "old".
  host.rooms.rooms = {FloatingGroupCallRoom{.roomId = "old", .groupId = "g1", .finished = true},
                      FloatingGroupCallRoom{.roomId = "live", .groupId = "g1"}};
  // Synced directly while host.derived still holds the direct call, so the answer shows that the
  // accept works from the synced state. The request below names no session, which is allowed.
  service.syncState(invite);
  host.log.clear();
  send(proto::kAccept, "{}");
  EXPECT_EQ(host.log, (std::vector<std::string>{"hideWindow", "showFromTray", "popToRoot",
                                                "prepare g1", "answer live yes"}));
}

TEST_F(FloatingWindowServiceTest, OpenAndHideForMessagesAndCalls) {
  host.minimized = true;
  DesktopFloatingCallState message;
  message.visible = true;
  message.kind = Kind::message;
  message.lifecycle = Lifecycle::active;
  message.title = "Team";
  message.canOpen = message.canHide = true;
  message.openTarget = DesktopFloatingCallOpenTarget{.conversationId = "group:g1"};
  service.syncState(message);
  host.log.clear();
  // The prepare resolves to nothing, yet a message still opens the main window and is then hidden.
  // The group call further down stops at the same point.
  send(proto::kOpen);
  EXPECT_EQ(host.log, (std::vector<std::string>{"prepare group:g1", "showFromTray", "popToRoot",
                                                "hideMessage"}));
  host.log.clear();
  send(proto::kHide);
  EXPECT_EQ(host.log, (std::vector<std::string>{"hideMessage"})) << "hiddenByUser untouched";

  // A call whose target resolves to nothing: nothing happens, the window stays.
  service.syncState(groupRoom(false));
  ASSERT_TRUE(spinUntil([&] { return shownWith("Team"); }));
  host.log.clear();
  send(proto::kOpen);
  EXPECT_EQ(host.log, (std::vector<std::string>{"prepare g1"}));
  EXPECT_TRUE(floating()->isVisible());
  // With a resolved target the same click now runs through to the end, and the window hides last.
  host.resolves = DesktopFloatingCallOpenTarget{.conversationId = "group:g1"};
  host.log.clear();
  send(proto::kOpen);
  EXPECT_EQ(host.log,
            (std::vector<std::string>{"prepare g1", "showFromTray", "popToRoot", "hideWindow"}));
  EXPECT_FALSE(floating()->isVisible());
}

TEST_F(FloatingWindowServiceTest, TheFloatingWindowShowsPushesAndSendsItsButtonsAndMoves) {
  host.minimized = true;
  DesktopFloatingCallState muted = directCall(Lifecycle::active);
  muted.muted = true;
  host.derived = muted;
  service.syncState(host.derive());
  ASSERT_TRUE(spinUntil([&] { return shownWith("Pear"); }));
  DesktopFloatingCallWindow* w = floating();
  EXPECT_EQ(w->secondLineText(), "Speaking: - | Muted");
  // An active call has three buttons, with mute at index 1 and hang up at index 2. The mute
  // tooltip names the action a click performs, so a muted call offers "Unmute".
  ASSERT_EQ(w->buttons().size(), 3u);
  EXPECT_EQ(w->buttons()[1]->toolTip(), "Unmute");
  EXPECT_EQ(w->buttons()[2]->toolTip(), "Hang up");

  host.log.clear();
  // The click travels over the channel to the service and on to the host, so the command is not in
  // the log yet when this returns.
  QTest::mouseClick(w->buttons()[1], Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !host.log.empty(); }));
  EXPECT_EQ(host.log, (std::vector<std::string>{"toggleCallMute"}));

  // A drag is many moves; the position is stored once, when it settles.
  host.log.clear();
  // Five moves with 20 ms between them, less than the settle time, so each one has to restart the
  // wait. Storing per move would log 400, 410 and so on.
  for (int x = 400; x <= 440; x += 10) {
    w->move(x, 100);
    spinFor(20);
  }
  ASSERT_TRUE(spinUntil([&] { return !host.log.empty(); }));
  // Waits out another settle period, so a second store would show up in the log.
  spinFor(kFloatingMoveSettleMs + 50);
  EXPECT_EQ(host.log, (std::vector<std::string>{"setOffset 440,100"}));
  // The stored position is used for the next window because it fits the display: 440 + 264 = 704
  // of 800 across, and 100 + 88 = 188 of 600 down.
  EXPECT_EQ(service.initialFrame(host.prefs.offset), QRect(440, 100, 264, 88));

  // A push that cannot be decoded leaves the card as it was and answers an error.
  bool answered = false;
  channel.invoke(*service.windowId(), QString::fromUtf8(proto::kUpdateState.data()),
                 R"({"title":5})", [&](qt::WindowReply r) {
                   answered = true;
                   EXPECT_FALSE(r.ok);
                 });
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_EQ(w->titleText(), "Pear");

  // A close request hides the window and tells the main window the user hid it.
  host.log.clear();
  w->close();
  ASSERT_TRUE(spinUntil([&] { return !host.log.empty(); }));
  EXPECT_EQ(host.log, (std::vector<std::string>{"hideWindow"}));
  EXPECT_FALSE(w->isVisible());
  // The service still maps its id to the same widget, so a later state can show it again without a
  // new creation.
  EXPECT_EQ(floating(), w) << "the window stays alive";
}

TEST(FloatingCallWindowTest, AClosedWindowMayOutliveItsChannel) {
  // Both are held by pointer so the test can destroy them at a chosen moment, while the window's
  // deletion is still pending.
  auto channel = std::make_unique<qt::WindowChannel>();
  auto windows = std::make_unique<qt::InProcessSecondaryWindows>(*channel, makeFloatingCallWindow);
  std::optional<qint64> id;
  windows->create(R"({"type":"desktop_floating_call"})",
                  [&](std::optional<qint64> made, QString) { id = made; });
  ASSERT_TRUE(spinUntil([&] { return id.has_value(); }));
  // Turns null when the widget is destroyed, which makes the deletion observable without touching
  // a dead pointer.
  QPointer<QWidget> window = windows->window(*id);
  windows->close(*id);  // deleted on a later turn
  windows.reset();
  channel.reset();
  // Forces the pending deletion now that the windows and the channel are gone, so the widget's
  // destructor must not use the channel.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
}

}  // namespace
}  // namespace zt::app
