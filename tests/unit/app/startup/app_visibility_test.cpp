/*
 * Checks how window, focus and tray reports combine into the app's visibility, and how the home
 * page changes tabs. The window flags and the tray flag are kept apart, and the tray wins: the app
 * is not in front while in it, even with both window flags on. The tab change goes through a
 * container and shows in the next read, without the loop being run.
 */
#include <gtest/gtest.h>

#include "app/provider/lifecycle/app_visibility_service.h"
#include "app/provider/ui/home_page_controller.h"
#include "platform/async/event_loop.h"
#include "platform/state/container.h"

namespace zt::app {
namespace {

TEST(AppVisibilityTest, StartsInFront) {
  AppVisibilityService service;
  EXPECT_EQ(service.state(), (AppVisibilityState{AppLifecycleState::resumed, true, true, false}));
  EXPECT_TRUE(service.state().inFront());
}

TEST(AppVisibilityTest, TrayHidesAndFocusDoesNotLeaveTheTray) {
  AppVisibilityService service;
  service.setInTray(true);
  EXPECT_EQ(service.state(), (AppVisibilityState{AppLifecycleState::resumed, false, false, true}));
  // A focus event while in the tray: the window fields turn on, the tray flag stays.
  service.setWindowFocused(true);
  service.setWindowVisible(true);
  EXPECT_TRUE(service.state().inTray);
  EXPECT_FALSE(service.state().inFront());
  // Leaving the tray touches nothing else.
  service.setWindowFocused(false);
  service.setInTray(false);
  // Focus was just turned off, while the visible flag is still on from the call made in the tray.
  EXPECT_EQ(service.state(), (AppVisibilityState{AppLifecycleState::resumed, false, true, false}));
}

TEST(HomePageControllerTest, ChangeTabTakesEffectAtOnce) {
  platform::EventLoop loop;
  platform::state::Container container(loop);
  EXPECT_EQ(container.read(homePageControllerProvider).activeTab, HomeTab::receive);
  container.dispatch(homePageControllerProvider, ChangeTabAction(HomeTab::send));
  EXPECT_EQ(container.read(homePageControllerProvider).activeTab, HomeTab::send);
  EXPECT_EQ(toString(HomeTab::send), "HomeTab.send");
  EXPECT_EQ(pageIndexOf(HomeTab::settings), 2);
}

}  // namespace
}  // namespace zt::app
