// The floating call window on a real X display with a window manager: the program's wiring of
// the window to its state container, the call driven through the call service's own actions
// (the call's media is not involved), the main window minimised and restored as a user does.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <chrono>

#include "app/pages/floating/desktop_floating_call_window.h"
#include "app/pages/floating/desktop_floating_window_service.h"
#include "app/pages/floating/floating_call_wiring.h"
#include "app/provider/call/call_activity.h"
#include "app/provider/call/call_service.h"
#include "app/provider/floating_call/desktop_floating_call_preferences_service.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/desktop/desktop_shell.h"
#include "platform/qt/qt_thread.h"
#include "platform/qt/tray/tray_service.h"
#include "platform/qt/window/secondary_windows.h"
#include "platform/qt/window/window_service.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/quiet_call_parts.h"
#include "tests/support/screenshot.h"
#include "tests/unit/app/chat_service/chat_fixture.h"

namespace zt::app {
namespace {

namespace qt = platform::qt;

// This initialiser runs before main, so the Qt application environment is registered before any
// test starts. The pointer is just the result of the call: googletest owns the environment and
// deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new zt::testing::QtApplicationEnvironment("zt_e2e_floating_tests"));

// Runs the test thread's event loop until the condition holds or the time is up. A plain sleep
// would leave window events undelivered, because the widgets live on this thread. The condition is
// asked once more at the end, so one that came true in the last pass still counts.
bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// The condition is never true, so this handles events for the full time. Tests use it before
// checking that something did not happen, which needs time in which it could have.
void spinFor(int ms) {
  spinUntil([] { return false; }, ms);
}

// A call service whose messages reach nobody and always arrive: the call's states come from
// its own actions.
std::unique_ptr<CallService> quietCallService(platform::state::Ref& ref) {
  // The wall clock, for the call's duration.
  struct Parts final : app::testing::QuietCallParts {
    std::int64_t now() override {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    }
    const Translations& translations() override { return LocaleSettings::instance().current(); }
    // Hands the work to the container's home loop. The pointer is used unchecked, so home has to
    // be set before the service can spawn anything.
    void spawn(asio::awaitable<void> work) override { home->spawn(std::move(work)); }
    platform::EventLoop* home = nullptr;
  };
  auto parts = std::make_shared<Parts>();
  parts->home = &ref.home();
  CallServiceParts callParts = app::testing::QuietCallParts::partsOf(parts);
  // The activity comes from the container's own provider instead of from the quiet parts.
  callParts.activity = ref.read(callActivityProvider);
  return std::make_unique<CallService>(std::move(callParts));
}

// Runs the accept as a coroutine on the chat's loop, so the notifier is used there and not from
// the test thread. The container is held as a bare pointer and must outlive the run. The awaitable
// is moved because asio's awaitables cannot be copied.
asio::awaitable<void> acceptOnLoop(platform::state::Container* c) {
  auto accepting = c->notifier(callProvider).acceptIncomingCall();
  co_await std::move(accepting);
}

// Window id 0 stands for the whole screen, so the picture has the main window, the floating one
// and whatever the window manager draws.
QImage screen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The call's state lives in the chat's container and changes on its loop, while the windows live
// on the test thread. Tests therefore change one side and wait with spinUntil for the other to
// follow.
class FloatingWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests drag with real X input and compare absolute screen points, so both the platform
    // and the 800x600 screen are preconditions.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under run_under_xvfb.sh";
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    common::initLogger(common::LogLevel::warning);
    // The override goes in as the container opens, so the call provider yields the quiet service
    // from its first use.
    chat.open({callProvider.overrideWith(quietCallService)});
    // The fingerprint is the one ring() uses, so the incoming call belongs to this conversation.
    // The second test expects it to be selected after the accept.
    conversationId = chat.dispatch(EnsureConversationAction("Pear", "peer-fp", "10.0.0.2"));
    main.setWindowTitle("Zentrove");
    main.resize(400, 300);
    window = std::make_unique<qt::WindowService>(&main);
    shell = std::make_unique<DesktopShell>(*window, tray);
    wiring = std::make_unique<FloatingCallWiring>(
        *chat.container, *shell, [] {}, [this] { return &main; });
    shell->showFromTray();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  }

  void TearDown() override {
    // Taken down in the reverse order of SetUp: the wiring holds the container and the shell, and
    // the shell is built on the window service. The container closes last.
    wiring.reset();
    shell.reset();
    window.reset();
    chat.close();
  }

  // Looks the window up by its current id and gives null when there is none. Ask again after a
  // restore and a new minimise, since the next window has another id and an old pointer is no
  // longer the one shown.
  DesktopFloatingCallWindow* floating() const {
    const auto id = wiring->service().windowId();
    return id ? static_cast<DesktopFloatingCallWindow*>(wiring->windows().window(*id)) : nullptr;
  }
  bool floatingShown() const { return floating() && floating()->isVisible(); }
  // Throws when there is no active session, so call it after ring() or connect().
  CallSessionState session() {
    return chat.container->snapshot(callProvider)->activeSession.value();
  }
  // Posts to the chat's loop and returns at once. A caller that needs the call's effect has to
  // wait for it.
  void ring() {
    chat.loop->post([c = chat.container.get()] {
      c->notifier(callProvider)
          .receiveIncomingCall(IncomingCall{.sessionId = "call-1",
                                            .callerAlias = "Pear",
                                            .callerFingerprint = "peer-fp",
                                            .ip = "10.0.0.2",
                                            .port = 51516});
    });
  }
  // The accept follows the posted ring on the same loop, so it finds a call to accept. The first
  // test reads the status straight afterwards and relies on the accept being finished when run
  // returns.
  void connect() {
    ring();
    chat.run(acceptOnLoop(chat.container.get()));
  }
  void minimize() {
    main.showMinimized();
    // The window manager does the minimising and reports back through an event, so the state has
    // to be waited for.
    ASSERT_TRUE(spinUntil([&] { return main.isMinimized(); }));
  }
  void restore() {
    main.showNormal();
    main.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return !main.isMinimized(); }));
  }
  DesktopFloatingCallPreferencesState preferences() {
    return *chat.container->snapshot(desktopFloatingCallPreferencesProvider);
  }
  // Finds a button by its exact tooltip, or gives null. The tooltip changes with the state, so a
  // null for "Unmute" means the window has not caught up with the mute yet. A floating window must
  // exist.
  QToolButton* button(const char* tooltip) {
    for (QToolButton* b : floating()->buttons())
      if (b->toolTip() == tooltip) return b;
    return nullptr;
  }

  testing::ChatInstance chat;
  std::string conversationId;
  QWidget main;
  std::unique_ptr<qt::WindowService> window;
  qt::TrayService tray;
  std::unique_ptr<DesktopShell> shell;
  std::unique_ptr<FloatingCallWiring> wiring;
};

TEST_F(FloatingWindowX11Test, ActiveCallFollowsTheMainWindowMuteAndMovesAreKept) {
  connect();
  ASSERT_EQ(session().status, CallStatus::connected);
  // Time for a window to open wrongly before its absence is checked.
  spinFor(200);
  EXPECT_FALSE(floatingShown()) << "the main window is in view: it has the call";

  minimize();
  ASSERT_TRUE(spinUntil([&] { return floatingShown(); }));
  spinFor(1000);  // the revive's last show
  DesktopFloatingCallWindow* w = floating();
  const qint64 firstId = *wiring->service().windowId();
  // The top right corner with a margin of 24: 512 + 264 + 24 = 800 across, and 24 from the top.
  EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(512, 24));
  EXPECT_EQ(w->size(), QSize(264, 88));
  EXPECT_EQ(w->titleText(), "Pear");
  EXPECT_EQ(w->secondLineText(), "Speaking: -");
  zt::testing::saveScreenshot(screen(), "floating_active_call.png");

  ASSERT_TRUE(button("Mute"));
  QTest::mouseClick(button("Mute"), Qt::LeftButton);
  // Two waits, because the click changes the session first and the button follows when the window
  // takes up the new state.
  ASSERT_TRUE(spinUntil([&] { return session().localAudioMuted; }));
  ASSERT_TRUE(spinUntil([&] { return button("Unmute") != nullptr; }));
  EXPECT_EQ(floating()->secondLineText(), "Speaking: - | Muted");
  zt::testing::saveScreenshot(screen(), "floating_muted.png");

  // A drag with the pointer through the window manager: the position is stored once.
  int offsetChanges = 0;
  // Selects the offset alone out of the preferences, since a change of hiddenByUser is no move.
  // The callback is delivered to the Qt thread, where the counter is also read. The subscription's
  // handle is kept for the rest of the test.
  auto watching = chat.container->watch(
      desktopFloatingCallPreferencesProvider,
      [](const DesktopFloatingCallPreferencesState& s) { return s.offset; },
      [&](const FloatingCallOffset&) { ++offsetChanges; }, qt::qtTarget(&main));
  const QPoint grip = floating()->mapToGlobal(QPoint(40, 20));
  // xdotool sends the input through the X server, so the window manager takes part, unlike with
  // QTest's clicks. Execute blocks until the tool has ended, so the window reacts in the spins
  // between.
  QProcess::execute("xdotool", {"mousemove", QString::number(grip.x()), QString::number(grip.y()),
                                "mousedown", "1"});
  // Ten steps of 20 pixels take the pointer 200 to the left and 200 down. The checks below compare
  // the stored offset with where the window really ended, not with that sum.
  for (int step = 1; step <= 10; ++step) {
    QProcess::execute("xdotool", {"mousemove", QString::number(grip.x() - 20 * step),
                                  QString::number(grip.y() + 20 * step)});
    spinFor(30);
  }
  QProcess::execute("xdotool", {"mouseup", "1"});
  ASSERT_TRUE(spinUntil([&] { return preferences().offset.x != 0; }));
  // Leaves room for a second write, so that a count of one means something.
  spinFor(600);
  const QPoint moved = floating()->frameGeometry().topLeft();
  EXPECT_NE(moved, QPoint(512, 24));
  EXPECT_EQ(preferences().offset, (FloatingCallOffset{double(moved.x()), double(moved.y())}));
  EXPECT_EQ(offsetChanges, 1) << "one write at the end of the drag";
  EXPECT_EQ(chat.persistence->settings().getFloatingCallOffsetX(), moved.x());
  EXPECT_EQ(chat.persistence->settings().getFloatingCallOffsetY(), moved.y());
  zt::testing::saveScreenshot(screen(), "floating_moved.png");

  // Restoring hands the call back to the main window.
  restore();
  ASSERT_TRUE(spinUntil([&] { return !floatingShown(); }));
  zt::testing::saveScreenshot(screen(), "main_restored.png");

  // The next window starts where the user left the last one.
  minimize();
  ASSERT_TRUE(spinUntil([&] { return floatingShown(); }));
  spinFor(1000);
  EXPECT_EQ(floating()->frameGeometry().topLeft(), moved);
  EXPECT_NE(wiring->service().windowId(), firstId) << "a new window";
}

TEST_F(FloatingWindowX11Test, IncomingCallWhileMinimisedIsAcceptedIntoTheMainWindow) {
  minimize();
  spinFor(1000);
  EXPECT_FALSE(floatingShown()) << "nothing to carry";
  ring();
  ASSERT_TRUE(spinUntil([&] { return floatingShown(); }));
  spinFor(300);
  // An incoming call sits at the bottom right instead: at a height of 88, 488 + 88 + 24 = 600.
  EXPECT_EQ(floating()->frameGeometry().topLeft(), QPoint(512, 488));
  std::vector<std::string> tooltips;
  for (QToolButton* b : floating()->buttons()) tooltips.push_back(b->toolTip().toStdString());
  // The vectors are compared in order, so this fixes the sequence of the buttons as well as their
  // set.
  EXPECT_EQ(tooltips, (std::vector<std::string>{"Accept", "Decline", "Hide"}));
  EXPECT_EQ(floating()->secondLineText(), "Incoming call");
  zt::testing::saveScreenshot(screen(), "floating_incoming_call.png");

  QTest::mouseClick(button("Accept"), Qt::LeftButton);
  // The click starts a chain that is checked link by link: the call connects, the main window
  // comes back, its conversation is selected and the floating window goes.
  ASSERT_TRUE(spinUntil([&] { return session().status == CallStatus::connected; }));
  EXPECT_TRUE(spinUntil([&] { return !main.isMinimized() && main.isVisible(); }));
  EXPECT_EQ(chat.state().selectedConversationId, conversationId);
  EXPECT_TRUE(spinUntil([&] { return !floatingShown(); }));
  // Nobody pressed Hide here: the handover sets the same flag.
  EXPECT_TRUE(spinUntil([&] { return preferences().hiddenByUser; }))
      << "handed over to the main window";
  spinFor(300);
  zt::testing::saveScreenshot(screen(), "main_after_accept.png");
}

}  // namespace
}  // namespace zt::app
