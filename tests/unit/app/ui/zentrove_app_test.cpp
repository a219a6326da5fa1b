#include "app/pages/zentrove_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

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

// The root navigator holds pages over the home page in both layouts: a pushed page shows in
// place of the shell, stays across a layout switch, and the back action pops the pages from
// the top, each through its own way out, before it reaches the shell.
TEST(ZentroveAppTest, PushedPagesShowOverEitherShellAndPopFromTheTop) {
  HomePageHooks hooks{[](HomeTab) {}, [](bool) {}};
  hooks.makeDesktopShell = [](QWidget* parent) { return new QLabel("wide shell", parent); };
  hooks.makeMobileShell = [](QWidget* parent) { return new QLabel("narrow shell", parent); };
  ZentroveApp root(std::move(hooks));
  root.resize(800, 600);
  root.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(root.topPage(), nullptr);
  EXPECT_FALSE(root.popPage()) << "only the home page: nothing to pop";

  std::vector<std::string> left;
  QPointer<QWidget> first = new QLabel("first");
  QPointer<QWidget> second = new QLabel("second");
  root.pushPage(first, [&] { left.push_back("first"); });
  root.pushPage(second, [&] { left.push_back("second"); });
  QCoreApplication::processEvents();
  EXPECT_EQ(root.topPage(), second.data());
  EXPECT_EQ(second->window(), &root) << "inside the window, not a window of its own";
  EXPECT_TRUE(second->isVisible());
  EXPECT_FALSE(first->isVisible());
  EXPECT_FALSE(root.homePage()->isVisible());

  root.resize(400, 700);
  QCoreApplication::processEvents();
  EXPECT_TRUE(second->isVisible()) << "the narrow window keeps the pushed pages";
  EXPECT_EQ(second->width(), 400);

  EXPECT_TRUE(root.popPage());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(left, std::vector<std::string>{"second"});
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(root.topPage(), first.data());
  EXPECT_TRUE(first->isVisible());

  // A page that takes itself off, and one its owner deleted, are not popped again.
  root.removePage(first);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QPointer<QWidget> deleted = new QLabel("deleted");
  root.pushPage(deleted, [&] { left.push_back("deleted"); });
  delete deleted.data();
  EXPECT_EQ(root.topPage(), nullptr);
  EXPECT_FALSE(root.popPage());
  EXPECT_EQ(left, std::vector<std::string>{"second"});
  QCoreApplication::processEvents();
  EXPECT_TRUE(root.homePage()->isVisible());
  EXPECT_FALSE(root.homePage()->isDesktopLayout()) << "the home page back in the narrow layout";
}

}  // namespace
}  // namespace zt::app
