// The program's quit held until its services have stopped, inside a running event loop (a
// quit outside one does nothing): held once, refused as Qt refuses it while a window stays.

#include "app/widget/watcher/quit_watcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/qt/host/host_api.h"

namespace zt::app {
namespace {

// A window that turns every close down, as the main window does while it hides to the tray.
class StayingWindow final : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

class QuitWatcherTest : public ::testing::Test {
 protected:
  // Runs the event loop with after() queued in it; a loop still running after 5 s ends with 2.
  int runLoop(std::function<void()> after) {
    QTimer::singleShot(0, qApp, std::move(after));
    QTimer stuck;  // gone with this call, so it never ends a later test's loop
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stuck.start(5000);
    return QCoreApplication::exec();
  }

  std::vector<std::string> steps;
};

TEST_F(QuitWatcherTest, QuitIsHeldOnceUntilReleasedThenEndsTheLoop) {
  QuitWatcher* watcher = nullptr;
  QuitWatcher held([&] {
    steps.push_back("held");
    QCoreApplication::quit();  // a second quit while held changes nothing
    QTimer::singleShot(50, qApp, [&] {
      steps.push_back("released");
      watcher->release();
    });
  });
  watcher = &held;
  const int code = runLoop([] { QCoreApplication::quit(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"held", "released"}));
}

TEST_F(QuitWatcherTest, QuitThatAWindowRefusesIsNotHeld) {
  StayingWindow window;
  window.show();
  QuitWatcher watcher([&] { steps.push_back("held"); });
  const int code = runLoop([&] {
    QCoreApplication::quit();
    QTimer::singleShot(50, qApp, [&] {
      steps.push_back(window.isVisible() ? "still shown" : "closed");
      window.hide();
      QCoreApplication::exit(3);
    });
  });
  EXPECT_EQ(code, 3) << "the refused quit ended the loop";
  EXPECT_EQ(steps, std::vector<std::string>{"still shown"});
}

// SIGTERM with "minimize to tray" on: the window would only hide, yet the quit is held and the
// program goes on to stop its services.
TEST_F(QuitWatcherTest, QuitForGoodIsHeldEvenWhileAWindowStays) {
  StayingWindow window;
  window.show();
  qApp->setProperty(platform::qt::kEndForGoodProperty, true);
  QuitWatcher* watcher = nullptr;
  QuitWatcher held([&] {
    steps.push_back("held");
    watcher->release();
  });
  watcher = &held;
  const int code = runLoop([] { QCoreApplication::quit(); });
  qApp->setProperty(platform::qt::kEndForGoodProperty, QVariant());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(steps, std::vector<std::string>{"held"});
}

}  // namespace
}  // namespace zt::app
