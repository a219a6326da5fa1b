// The nearby-device list: merging sightings, the identity views, capabilities, and the
// register actions of LAN and signaling devices.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/model/nearby/device_capability.h"
#include "tests/support/case_name.h"
#include "tests/unit/app/discovery/nearby_fixture.h"

namespace zt::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NearbyDevicesStateTest, FreshSightingKeepsKnownValuesWhereItHasNone) {
  Device known = lanDevice("10.0.0.2", "FP1", "Known").withHttps(true).withDeviceModel("Linux");
  Device fresh = lanDevice("10.0.0.2", "", "")
                     .withVersion("")
                     .withPort(-1)
                     .withHttps(false)
                     .withDeviceModel(std::nullopt)
                     .withDiscoveryMethods({common::MulticastDiscovery{}});
  const Device merged = mergeDevice(known, fresh);
  EXPECT_EQ(merged.alias, "Known");
  EXPECT_EQ(merged.version, "2.1");
  EXPECT_EQ(merged.port, 51516);
  EXPECT_EQ(merged.fingerprint, "FP1");
  EXPECT_EQ(merged.deviceModel, "Linux");
  EXPECT_FALSE(merged.https) << "https always takes the fresh value";
  EXPECT_EQ(merged.discoveryMethods.size(), 2u);
}

TEST(NearbyDevicesStateTest, OneDeviceOnTwoAddressesShowsOnceAndSignalingMergesOnlySameAlias) {
  NearbyDevicesState state;
  state.devices.insert_or_assign("10.0.0.2", lanDevice("10.0.0.2", "FP", "Laptop"));
  state.devices.insert_or_assign("10.0.0.3", lanDevice("10.0.0.3", "FP", "Laptop"));
  state.devices.insert_or_assign("10.0.0.4", lanDevice("10.0.0.4", "").withIp(std::nullopt));
  const DeviceMap lan = state.lanDevices();
  ASSERT_EQ(lan.size(), 2u);
  EXPECT_EQ(lan.at("fp:FP").ip, "10.0.0.3");
  EXPECT_TRUE(lan.contains("ip::51516"));

  Device signaling;
  signaling.signalingId = "7";
  signaling.fingerprint = "FP";
  signaling.alias = "Laptop";
  signaling.https = true;
  signaling.deviceType = common::DeviceType::mobile;
  state.signalingDevices.insert_or_assign("FP", std::vector<Device>{signaling});
  const Device merged = state.allDevices().at("fp:FP");
  EXPECT_EQ(merged.ip, "10.0.0.3");
  EXPECT_EQ(merged.port, 51516);
  EXPECT_TRUE(merged.https);
  EXPECT_EQ(merged.deviceType, common::DeviceType::mobile);

  signaling.alias = "Other";
  state.signalingDevices.insert_or_assign("FP", std::vector<Device>{signaling});
  EXPECT_EQ(state.allDevices().at("fp:FP").ip, std::nullopt) << "another alias replaces";
}

TEST(DeviceCapabilityTest, NamesAfterThePlusAreTrimmedAndNonEmpty) {
  struct Case {
    std::string version;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"2.1", {}},
      {"2.1+", {}},
      {"2.1+  ", {}},
      {"2.1+ group_chat_v1 ;, group_call_v1,,x ;", {"group_chat_v1", "group_call_v1", "x"}},
      {"2.1+a,a", {"a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseProtocolCapabilityNames(c.version), c.names) << c.version;
  }
  EXPECT_TRUE(supportsDeviceCapability(lanDevice("1.2.3.4", "F").withVersion("2.1+group_call_v1"),
                                       DeviceCapability::groupCallV1));
  EXPECT_FALSE(supportsDeviceCapability(lanDevice("1.2.3.4", "F").withVersion("2.1"),
                                        DeviceCapability::groupChatV1));
  EXPECT_EQ(toString(DeviceCapability::groupCallScreenShareV1),
            "DeviceCapability.groupCallScreenShareV1");
}

class RegisterDeviceTest : public NearbyFixture {};

TEST_F(RegisterDeviceTest, SameAddressWithNewFingerprintKeepsOneEntryAndAccumulatesMethods) {
  start({}, false);
  registerNow(lanDevice("10.0.0.2", "OLD"));
  registerNow(lanDevice("10.0.0.2", "NEW").withDiscoveryMethods({common::MulticastDiscovery{}}));
  ASSERT_EQ(nearby().devices.size(), 1u);
  EXPECT_EQ(nearby().devices.at("10.0.0.2").fingerprint, "NEW");
  EXPECT_EQ(nearby().devices.at("10.0.0.2").discoveryMethods.size(), 2u);
  EXPECT_EQ(nearbyService().lastSeenByIp.at("10.0.0.2"), now);
}

TEST_F(RegisterDeviceTest, ListStopsTakingNewAddressesWhenFullButKnownOnesStillChange) {
  start({}, false);
  for (std::size_t i = 0; i < kMaxNearbyDevices; ++i) {
    registerNow(lanDevice("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                          "F" + std::to_string(i)));
  }
  registerNow(lanDevice("10.2.0.1", "LATE"));
  EXPECT_EQ(nearby().devices.size(), kMaxNearbyDevices);
  EXPECT_FALSE(nearby().devices.contains("10.2.0.1"));
  EXPECT_FALSE(nearbyService().lastSeenByIp.contains("10.2.0.1"));
  registerNow(lanDevice("10.1.0.0", "F0", "Renamed"));
  EXPECT_EQ(nearby().devices.at("10.1.0.0").alias, "Renamed");
}

TEST_F(RegisterDeviceTest, DeviceWithoutAddressFailsAndChangesNothing) {
  start({}, false);
  EXPECT_THROW(registerNow(lanDevice("1.1.1.1", "F").withIp(std::nullopt)), std::invalid_argument);
  EXPECT_THAT(nearby().devices, IsEmpty());
  EXPECT_THAT(nearbyService().lastSeenByIp, IsEmpty());
}

struct AliasCase {
  const char* name;
  bool customAlias;
  std::string storedAlias;
  std::string reported;
  std::string expectedAlias;
  bool rewritten;
};
void PrintTo(const AliasCase& c, std::ostream* os) {
  *os << c.name;
}

class FavouriteAliasTest : public NearbyFixture, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(FavouriteAliasTest, FavouriteTakesReportedAliasOnlyWithoutCustomAliasAndOnlyWhenChanged) {
  const AliasCase& c = GetParam();
  start({FavoriteDevice{"id1", "FAV", "10.0.0.9", 51516, c.storedAlias, c.customAlias}}, false);
  const auto before = std::filesystem::last_write_time(persistence->settingsFile());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  registerNow(lanDevice("10.0.0.9", "FAV", c.reported));
  run(container->read(persistenceWriterProvider).run([] {}));
  EXPECT_EQ(container->read(favoritesProvider).at(0).alias, c.expectedAlias);
  EXPECT_EQ(std::filesystem::last_write_time(persistence->settingsFile()) != before, c.rewritten);
  EXPECT_EQ(nearby().devices.at("10.0.0.9").alias, c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FavouriteAliasTest,
    ::testing::Values(AliasCase{"new alias", false, "Old", "New", "New", true},
                      AliasCase{"same alias", false, "Same", "Same", "Same", false},
                      AliasCase{"custom alias", true, "Mine", "Theirs", "Mine", false}),
    [](const auto& info) { return zt::test_support::caseName(info.param.name); });

TEST_F(RegisterDeviceTest, SignalingDeviceRegisteredTwiceIsKeptOnceAndItsGroupOutlivesIt) {
  start({}, false);
  Device peer;
  peer.signalingId = "42";
  peer.fingerprint = "TOKEN";
  peer.alias = "First";
  container->dispatch(nearbyDevicesProvider, RegisterSignalingDeviceAction(peer));
  container->dispatch(nearbyDevicesProvider,
                      RegisterSignalingDeviceAction(peer.withAlias("Again")));
  ASSERT_EQ(nearby().signalingDevices.at("TOKEN").size(), 1u);
  EXPECT_EQ(nearby().signalingDevices.at("TOKEN")[0].alias, "Again");
  container->dispatch(nearbyDevicesProvider, UnregisterSignalingDeviceAction("42"));
  EXPECT_THAT(nearby().signalingDevices.at("TOKEN"), IsEmpty());
}

}  // namespace
}  // namespace zt::app::testing
