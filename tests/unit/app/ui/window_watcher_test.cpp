// The close button, the tray menu and the visibility reports, over a plain window (no tray
// host offscreen: the tray set-up fails and is logged, as on a desktop without one).

#include "app/widget/watcher/window_watcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <memory>

#include "app/provider/locale/translations.h"
#include "app/widget/desktop/desktop_shell.h"
#include "app/widget/watcher/tray_watcher.h"

namespace zt::app {
namespace {

class WindowWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink runs each update at once on the fixture's own service, so a test can read
    // visibility.state() right after a call. It is set before showFromTray, because a shell
    // without a sink skips the visibility update.
    shell.setVisibilitySink(
        [this](std::function<void(AppVisibilityService&)> update) { update(visibility); });
    shell.initTray();
    window.resize(500, 600);
    shell.showFromTray();
    QCoreApplication::processEvents();
  }

  // Builds the watcher with a fixed answer for minimizeToTray and with hooks that record sizes and
  // count real closes. preventClose() runs before the watcher is handed back; without it the first
  // window.close() would close the window directly.
  std::unique_ptr<WindowWatcher> watch(bool minimizeToTray) {
    auto watcher = std::make_unique<WindowWatcher>(
        shell, WindowWatcherHooks{.minimizeToTray = [minimizeToTray] { return minimizeToTray; },
                                  .storePosition = {},
                                  .storeSize = [this](QSize s) { sizes.push_back(s); },
                                  .closeDetachedWindow = {},
                                  .closeWindow = [this] { ++realCloses; }});
    watcher->preventClose();
    return watcher;
  }

  QWidget window;
  platform::qt::WindowService windowService{&window};
  platform::qt::TrayService tray;
  // Takes windowService and tray in its constructor, so both must be declared above it.
  DesktopShell shell{windowService, tray};
  AppVisibilityService visibility;
  std::vector<QSize> sizes;
  int realCloses = 0;
};

TEST_F(WindowWatcherTest, CloseWithMinimizeToTrayHidesAndKeepsRunning) {
  auto watcher = watch(true);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.close());  // the close is turned into the watcher's close event
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(realCloses, 0);
  EXPECT_TRUE(visibility.state().inTray);
  EXPECT_FALSE(visibility.state().windowVisible);
  EXPECT_FALSE(watcher->isClosing());

  shell.showFromTray();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(visibility.state(),
            (AppVisibilityState{AppLifecycleState::resumed, true, true, false}));
}

TEST_F(WindowWatcherTest, CloseWithoutMinimizeToTrayQuitsOnce) {
  auto watcher = watch(false);
  // The second close comes while the first is already being handled. The events are drained before
  // the count is read, so a count of 1 shows that the second added nothing.
  window.close();
  window.close();
  QCoreApplication::processEvents();
  EXPECT_EQ(realCloses, 1);
  EXPECT_TRUE(watcher->isClosing());
  // The real close lifts the prevention that watch() had switched on.
  EXPECT_FALSE(windowService.isPreventClose());
}

TEST_F(WindowWatcherTest, EndOfAResizeStoresTheSize) {
  auto watcher = watch(true);
  window.resize(640, 520);
  // qWait keeps the event loop running, so a timer that marks the end of the resize can fire; a
  // plain sleep would deliver nothing. Only the last stored size is compared, since earlier ones
  // may have been stored too.
  QTest::qWait(450);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), QSize(640, 520));
}

TEST_F(WindowWatcherTest, TrayMenuOpenShowsAndExitEndsAtOnce) {
  std::vector<int> exits;
  TrayWatcher watcher(shell, [&exits](int code) { exits.push_back(code); });
  shell.hideToTray();
  // The signal is emitted by hand, as no tray host is there to click in. The strings are the keys
  // that trayMenuItems gives its entries.
  emit tray.menuItemClicked(QStringLiteral("open"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(visibility.state().inTray);
  // A key that belongs to no entry must be ignored and not taken as an exit.
  emit tray.menuItemClicked(QStringLiteral("unknown"));
  EXPECT_TRUE(exits.empty());
  emit tray.menuItemClicked(QStringLiteral("close"));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(trayEntryForKey("close"), TrayEntry::close);
}

// No sink is set here, so showing the window must work without anyone to report to.
TEST(DesktopShellTest, ShowsWithoutAContainerAndSkipsTheVisibilityUpdate) {
  QWidget window;
  platform::qt::WindowService service(&window);
  platform::qt::TrayService tray;
  DesktopShell shell(service, tray);
  shell.showFromTray();
  EXPECT_TRUE(window.isVisible());
}

// Debian's default desktop has no tray host: a hidden window could then never be reached.
TEST(DesktopShellTest, StartHiddenWithoutATrayHostShowsTheWindowMinimised) {
  QWidget window;
  platform::qt::WindowService service(&window);
  platform::qt::TrayService tray;
  DesktopShell shell(service, tray);
  AppVisibilityService visibility;
  shell.setVisibilitySink(
      [&visibility](std::function<void(AppVisibilityService&)> update) { update(visibility); });
  shell.initTray();
  // The rest holds only without a tray host, so the test stops here if one is found.
  ASSERT_FALSE(shell.hasTray());
  shell.startHidden();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_FALSE(visibility.state().inTray);
  // A minimised window still counts as visible for QWidget, as the check above shows, but is
  // reported to the service as not visible.
  EXPECT_FALSE(visibility.state().windowVisible);
  EXPECT_FALSE(visibility.state().windowFocused);
}

TEST(DesktopShellTest, TrayMenuIsLabelledInTheGivenLanguage) {
  const Translations german(AppLocale::de,
                            {{"general.open", "Öffnen"}, {"tray.closeWindows", "Beenden"}});
  // An entry's key and the key of its text are separate: "close" identifies the entry, while its
  // label comes from "tray.closeWindows".
  const std::vector<platform::qt::TrayMenuItem> items = trayMenuItems(german);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].key, QStringLiteral("open"));
  EXPECT_EQ(items[0].label, QStringLiteral("Öffnen"));
  EXPECT_EQ(items[1].key, QStringLiteral("close"));
  EXPECT_EQ(items[1].label, QStringLiteral("Beenden"));
  EXPECT_EQ(trayMenuItems(Translations(AppLocale::en))[1].label, QStringLiteral("Exit"));
}

}  // namespace
}  // namespace zt::app
