// Smart scans against fake workers, the multicast listener, pruning after refreshes and the
// ranking of local addresses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/network/discovery/nearby_devices_refresh_watcher.h"
#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/discovery/scan_actions.h"
#include "app/provider/ui/home_page_controller.h"
#include "platform/async/sleep.h"
#include "tests/unit/app/discovery/nearby_fixture.h"

namespace zt::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ScanTest : public NearbyFixture {
 protected:
  void setLocalIps(std::vector<std::string> ips) {
    LocalIpSources sources;
    sources.wifiIp = [] { return std::optional<std::string>(); };
    sources.interfaces = [ips] {
      std::vector<common::NetworkInterface> list;
      for (const auto& ip : ips) list.push_back({"eth" + ip, {ip}});
      return list;
    };
    localIps = sources;
  }
  void startWith(std::vector<FavoriteDevice> favorites = {}, bool withWorkers = true) {
    start(std::move(favorites), withWorkers);
    if (localIps) {
      container->read(localIpSourcesProvider) = *localIps;
    }
    container->dispatch(localIpProvider, FetchLocalIpAction());
  }
  asio::awaitable<void> smartScan(bool forceLegacy) {
    StartSmartScan scan(forceLegacy);
    co_await container->dispatchAsync(std::move(scan));
  }
  asio::awaitable<void> refresh(bool forceLegacy, int maxMissed, std::string source) {
    RefreshNearbyDevicesAction action(forceLegacy, maxMissed, std::move(source),
                                      std::chrono::milliseconds(0));
    co_await container->dispatchAsync(std::move(action));
  }
  std::optional<LocalIpSources> localIps;
};

TEST_F(ScanTest, ForcedSmartScanAnnouncesAsksFavouritesAndScansFirstThreeNetworks) {
  setLocalIps({"10.0.1.5", "10.0.2.5", "10.0.3.5", "10.0.4.5"});
  FakeWorkers::get().answers["10.0.2.5"] = {lanDevice("10.0.2.9", "SUBNET", "Found")};
  FakeWorkers::get().answers["10.9.9.9"] = {lanDevice("10.9.9.9", "FAV", "Fav")};
  startWith({FavoriteDevice{"f", "FAV", "10.9.9.9", 70000, "Fav", false}});

  run(smartScan(true));

  FakeWorkers& w = FakeWorkers::get();
  ASSERT_EQ(w.favoriteScans.size(), 1u);
  EXPECT_EQ(w.favoriteScans[0].targets[0].ports.front(), 51516) << "port outside 1..65535";
  EXPECT_EQ(w.favoriteScans[0].targets[0].ports.size(), 16u);
  std::vector<std::string> scanned;
  for (const auto& s : w.subnetScans) scanned.push_back(s.localIp);
  std::sort(scanned.begin(), scanned.end());
  EXPECT_THAT(scanned, ElementsAre("10.0.1.5", "10.0.2.5", "10.0.3.5"));
  // The smart scan's announcement and the subnet scan's second one.
  EXPECT_TRUE(runUntilCounted([&] { return w.announcements == 2; }));
  EXPECT_TRUE(nearby().devices.contains("10.0.2.9"));
  EXPECT_TRUE(nearby().devices.contains("10.9.9.9"));
  EXPECT_FALSE(nearby().runningFavoriteScan);
  EXPECT_THAT(nearby().runningIps, IsEmpty());
  EXPECT_THAT(discoveryLog(), ::testing::Contains("[DISCOVER/TCP] Found (10.0.2.9, model: null)"));
}

TEST_F(ScanTest, ForcedScanAtStartWaitsForTheFirstFetchOfTheLocalAddresses) {
  setLocalIps({"10.0.1.5"});
  start();
  container->read(localIpSourcesProvider) = *localIps;
  // As the return to the foreground at start does, in one turn of the loop: the first fetch
  // is only posted when the scan starts.
  auto resumed = [this]() -> asio::awaitable<void> {
    container->dispatch(localIpProvider, InitLocalIpAction());
    EXPECT_FALSE(container->read(localIpProvider).initialized);
    co_await smartScan(true);
  };

  run(resumed());

  std::lock_guard lock(FakeWorkers::get().mutex);
  ASSERT_EQ(FakeWorkers::get().subnetScans.size(), 1u);
  EXPECT_EQ(FakeWorkers::get().subnetScans[0].localIp, "10.0.1.5");
}

TEST_F(ScanTest, UnforcedSmartScanSkipsSubnetScanOffTheSendTabOrWithKnownDevices) {
  setLocalIps({"10.0.1.5"});
  startWith();
  run(smartScan(false));  // on the receive tab
  EXPECT_THAT(FakeWorkers::get().subnetScans, IsEmpty());

  container->dispatch(homePageControllerProvider, ChangeTabAction(HomeTab::send));
  registerNow(lanDevice("10.0.1.7", "KNOWN"));
  run(smartScan(false));
  EXPECT_THAT(FakeWorkers::get().subnetScans, IsEmpty());

  container->dispatch(nearbyDevicesProvider, PruneStaleDevicesAction(std::chrono::seconds(-1)));
  run(smartScan(false));
  EXPECT_EQ(FakeWorkers::get().subnetScans.size(), 1u);
}

TEST_F(ScanTest, ScanWithoutWorkersFailsWithTheirTextAndClearsItsMarker) {
  startWith({}, false);
  auto scan = [this]() -> asio::awaitable<void> {
    StartLegacyScan action({51516}, "10.0.0.5", true);
    co_await container->dispatchAsync(nearbyDevicesProvider, std::move(action));
  };
  try {
    run(scan());
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "httpScanDiscovery is not initialized");
  }
  EXPECT_THAT(nearby().runningIps, IsEmpty());
  EXPECT_THROW(container->dispatch(IsolateSendMulticastAnnouncementAction()), std::logic_error);
}

TEST_F(ScanTest, MulticastListenerRegistersHeardDevicesAndLogsThem) {
  FakeWorkers::get().answers["multicast"] = {lanDevice("10.0.0.8", "M", "Heard")};
  startWith();
  container->dispatchDetached(StartMulticastListener());
  container->dispatch(IsolateSendMulticastAnnouncementAction());
  EXPECT_TRUE(runUntilCounted([&] { return nearby().devices.contains("10.0.0.8"); }));
  EXPECT_THAT(discoveryLog(), ::testing::Contains("[DISCOVER/UDP] Heard (10.0.0.8, model: null)"));
}

TEST_F(ScanTest, SilentDeviceGoesAtItsMaximumOfMissedRefreshes) {
  struct Case {
    int maxMissed;
    int survives;
  };
  for (const Case c : {Case{4, 3}, Case{2, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.maxMissed);
    if (!container) startWith();
    registerNow(lanDevice("10.0.0.3", "SILENT"));
    now += std::chrono::seconds(1);
    int refreshes = 0;
    while (nearby().devices.contains("10.0.0.3") && refreshes < 10) {
      run(refresh(true, c.maxMissed, "app_resumed"));
      ++refreshes;
    }
    EXPECT_EQ(refreshes - 1, c.survives);
    EXPECT_THAT(nearbyService().missedRefreshesByIp, IsEmpty());
  }
  EXPECT_THAT(discoveryLog(),
              ::testing::Contains("[DISCOVER/REFRESH] source=app_resumed prune-missing removed=1 "
                                  "ips=10.0.0.3 remaining=0"));
}

TEST_F(ScanTest, DeviceNotSeenForNinetySecondsIsDroppedWhateverItsMissedCount) {
  startWith();
  registerNow(lanDevice("10.0.0.3", "OLD"));
  now += std::chrono::seconds(91);
  registerNow(lanDevice("10.0.0.4", "NEW"));
  container->dispatch(nearbyDevicesProvider, PruneStaleDevicesAction(kStaleDeviceAge));
  EXPECT_FALSE(nearby().devices.contains("10.0.0.3"));
  EXPECT_TRUE(nearby().devices.contains("10.0.0.4"));
}

TEST_F(ScanTest, RefreshLogsEachStep) {
  startWith();
  run(refresh(true, 2, "chat_shell_main_init"));
  EXPECT_THAT(
      discoveryLog(),
      ElementsAre("[DISCOVER/REFRESH] source=chat_shell_main_init requested "
                  "forceLegacy=true maxMissedRefreshes=2 pruneGraceMs=0",
                  "[DISCOVER/REFRESH] source=chat_shell_main_init skip-wait-for-running-scan",
                  "[DISCOVER/REFRESH] source=chat_shell_main_init start before=0",
                  "[DISCOVER/REFRESH] source=chat_shell_main_init scan-complete afterScan=0",
                  "[DISCOVER/REFRESH] source=chat_shell_main_init finished afterPrune=0"));
}

TEST_F(ScanTest, WatcherHoldsBackForActiveTransfersUntilTheyStopMoving) {
  startWith();
  ActiveTransfers active{{"send:1", 0}};
  bool moving = true;
  NearbyDevicesRefreshWatcher::Options options;
  options.period = std::chrono::milliseconds(20);
  options.stuckTransferLimit = std::chrono::milliseconds(200);
  options.activeTransfers = [&](platform::state::Ref&) {
    if (moving) active["send:1"] += 4096;
    return active;
  };
  NearbyDevicesRefreshWatcher watcher(*container, options);
  auto periodicStarts = [this] {
    int n = 0;
    for (const auto& line : discoveryLog())
      n += line.find("source=periodic requested") != std::string::npos;
    return n;
  };
  pump(std::chrono::milliseconds(800));
  EXPECT_EQ(periodicStarts(), 0) << "a transfer that keeps moving holds back past the limit";
  moving = false;
  pump(std::chrono::milliseconds(1600));
  EXPECT_GE(periodicStarts(), 1) << "the session has not moved for longer than the limit";
}

}  // namespace
}  // namespace zt::app::testing

namespace zt::app {
namespace {

TEST(LocalIpTest, RankPutsWifiAddressFirstAndDotOneAddressesLast) {
  struct Case {
    std::vector<std::string> addresses;
    std::optional<std::string> wifi;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"10.0.0.1", "192.168.1.20"}, std::nullopt, {"192.168.1.20", "10.0.0.1"}},
      {{"192.168.1.20"}, "192.168.1.20", {"192.168.1.20"}},
      {{"10.0.0.5", "192.168.0.1"}, "192.168.0.1", {"10.0.0.5", "192.168.0.1"}},
      {{}, "10.1.1.1", {"10.1.1.1"}},
      {{"10.0.0.7", "10.0.0.8"}, "10.0.0.9", {"10.0.0.9", "10.0.0.7", "10.0.0.8"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rankIpAddresses(c.addresses, c.wifi), c.expected);
}

TEST(LocalIpTest, WhitelistDropsInterfacesAndIpv6OfKeptOnes) {
  LocalIpSources sources;
  sources.wifiIp = []() -> std::optional<std::string> { throw std::runtime_error("no wifi"); };
  sources.interfaces = [] {
    return std::vector<common::NetworkInterface>{{"a", {"10.0.0.5"}},
                                                 {"b", {"10.0.0.6", "192.168.1.20", "fd00::1"}}};
  };
  LocalIpService service(sources);
  EXPECT_EQ(service.getIp(std::nullopt, std::vector<std::string>{"192.168.*.*"}),
            (std::vector<std::string>{"10.0.0.6", "192.168.1.20"}));
}

}  // namespace
}  // namespace zt::app
