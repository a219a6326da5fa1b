#include "app/pages/zentrove_app.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace zt::app {
namespace {

// A server that could not bind stays visible as stopped until it runs; a snack bar alone is
// gone after a few seconds and leaves a window that looks online.
TEST(ZentroveAppTest, StoppedServerIsShownUntilItRuns) {
  ZentroveApp root(HomePageHooks{[](HomeTab) {}, [](bool) {}});
  root.resize(800, 600);
  root.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(root.serverStoppedBanner()->isVisible());

  root.setServerRunning(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(root.serverStoppedBanner()->isVisible());
  EXPECT_EQ(root.serverStoppedBanner()->text(), QStringLiteral("Server: Offline"));

  root.setServerRunning(true);
  EXPECT_FALSE(root.serverStoppedBanner()->isVisible());
}

}  // namespace
}  // namespace zt::app
