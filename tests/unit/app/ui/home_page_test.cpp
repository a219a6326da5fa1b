/*
 * Drives the home page through its hooks and its device list. The probe records each tab and
 * start-up notice the page reports, so a test can resize the page across the 700-pixel boundary
 * and then see that nothing was reported twice. Devices go through rowForDevice first, and the
 * resulting rows are handed to the page.
 */
#include "app/pages/home/home_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>

namespace zt::app {
namespace {

// The hooks capture this, so the probe has to outlive the page. Tests declare it first for that
// reason.
struct HomePageProbe {
  std::vector<HomeTab> tabs;
  std::vector<bool> postInits;
  HomePageHooks hooks() {
    return {[this](HomeTab tab) { tabs.push_back(tab); },
            [this](bool fromAppStart) { postInits.push_back(fromAppStart); }};
  }
};

TEST(HomePageTest, LayoutSwitchesAt700WithoutStartingAgain) {
  HomePageProbe probe;
  HomePage page(HomeTab::receive, true, probe.hooks());
  page.resize(699, 600);
  page.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(page.isDesktopLayout());

  page.resize(700, 600);
  QCoreApplication::processEvents();
  EXPECT_TRUE(page.isDesktopLayout());
  page.resize(500, 600);
  QCoreApplication::processEvents();
  EXPECT_FALSE(page.isDesktopLayout());

  EXPECT_EQ(probe.tabs, std::vector<HomeTab>{HomeTab::receive});
  EXPECT_EQ(probe.postInits, std::vector<bool>{true});
}

TEST(HomePageTest, ListsNearbyDevicesWithAliasTypeAndAddress) {
  HomePageProbe probe;
  HomePage page(HomeTab::receive, true, probe.hooks());
  common::Device lan;
  lan.alias = "Kitchen PC";
  lan.ip = "10.200.0.2";
  lan.port = 51516;
  lan.deviceType = common::DeviceType::desktop;
  common::Device signaling;
  signaling.alias = "Phone";
  signaling.deviceType = common::DeviceType::mobile;
  signaling.discoveryMethods.insert(common::SignalingDiscovery{"wss://signal.example/v1/ws"});

  // With an IP address the row shows address and port; without one it shows the signaling server's
  // address.
  EXPECT_EQ(rowForDevice(lan), (NearbyDeviceRow{"Kitchen PC", "desktop", "10.200.0.2:51516"}));
  EXPECT_EQ(rowForDevice(signaling),
            (NearbyDeviceRow{"Phone", "mobile", "wss://signal.example/v1/ws"}));

  page.setDevices({rowForDevice(lan), rowForDevice(signaling)});
  EXPECT_EQ(page.deviceCount(), 2);
  const auto lists = page.findChildren<QListWidget*>(QStringLiteral("nearbyDevices"));
  ASSERT_EQ(lists.size(), 2);
  // Two lists share this object name, and both must hold the same rows.
  for (QListWidget* list : lists) {
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Kitchen PC\ndesktop · 10.200.0.2:51516"));
  }
}

}  // namespace
}  // namespace zt::app
