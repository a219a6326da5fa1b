/*
 * Checks the Device model: which transmission methods follow from its discovery methods, how its
 * copying setters treat optional fields, and how it compares, hashes, prints and maps to JSON.
 * Most tests start from one fully filled device and vary a single aspect, so a difference in the
 * result points to that aspect. Discovery methods are a variant kept in a std::set, so their
 * ordering and equality decide what counts as a duplicate.
 */
#include "common/model/device.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/model/protocol_type.h"
#include "platform/json/mapper.h"

namespace zt::common {
namespace {

namespace json = platform::json;

// Each optional field has a value, so that clearing one makes a visible difference. The designated
// initializers must stay in the order in which Device declares its members.
Device fullDevice() {
  return Device{
      .signalingId = "sig-1",
      .ip = "192.168.1.20",
      .version = "2.1",
      .port = 51516,
      .https = true,
      .fingerprint = "FP",
      .alias = "Ana",
      .avatarBase64 = "iVBO",
      .avatarHash = "0123456789abcdef",
      .deviceModel = "Linux",
      .deviceType = DeviceType::desktop,
      .download = false,
      .discoveryMethods = {MulticastDiscovery{}},
  };
}

TEST(Device, TransmissionMethodsFollowHowTheDeviceWasFound) {
  struct Case {
    const char* what;
    std::set<DiscoveryMethod> methods;
    std::vector<TransmissionMethod> expected;  // in iteration order
  };
  // Signaling leads to webrtc, multicast and http discovery lead to http. Two signaling servers
  // still give one webrtc entry, and http comes before webrtc even where signaling is listed
  // first.
  const std::vector<Case> cases = {
      {"never found", {}, {}},
      {"signaling only", {SignalingDiscovery{"wss://a/v1/ws"}}, {TransmissionMethod::webrtc}},
      {"multicast only", {MulticastDiscovery{}}, {TransmissionMethod::http}},
      {"http only", {HttpDiscovery{"10.0.0.2"}}, {TransmissionMethod::http}},
      {"multicast and signaling",
       {SignalingDiscovery{"wss://a/v1/ws"}, MulticastDiscovery{}},
       {TransmissionMethod::http, TransmissionMethod::webrtc}},
      {"two signaling servers",
       {SignalingDiscovery{"wss://a/v1/ws"}, SignalingDiscovery{"wss://b/v1/ws"}},
       {TransmissionMethod::webrtc}},
  };
  for (const auto& c : cases) {
    Device device = fullDevice().withDiscoveryMethods(c.methods);
    const auto methods = device.transmissionMethods();
    // Copied into a vector so that the iteration order is compared as well as the content.
    EXPECT_EQ(std::vector<TransmissionMethod>(methods.begin(), methods.end()), c.expected)
        << c.what;
  }
}

TEST(Device, CopyWithAbsentClearsOnlyThatFieldAndOmittingItKeepsIt) {
  struct Case {
    const char* field;
    std::function<Device(const Device&)> clear;
    std::function<void(Device&)> expectedChange;
  };
  // Each case pairs the setter under test with the same change made directly on a device.
  // Comparing whole devices then shows that no other compared field was lost.
  const std::vector<Case> cases = {
      {"signalingId", [](const Device& d) { return d.withSignalingId(std::nullopt); },
       [](Device& d) { d.signalingId.reset(); }},
      {"ip", [](const Device& d) { return d.withIp(std::nullopt); },
       [](Device& d) { d.ip.reset(); }},
      {"avatarBase64", [](const Device& d) { return d.withAvatarBase64(std::nullopt); },
       [](Device& d) { d.avatarBase64.reset(); }},
      {"avatarHash", [](const Device& d) { return d.withAvatarHash(std::nullopt); },
       [](Device& d) { d.avatarHash.reset(); }},
      {"deviceModel", [](const Device& d) { return d.withDeviceModel(std::nullopt); },
       [](Device& d) { d.deviceModel.reset(); }},
  };
  const Device original = fullDevice();
  for (const auto& c : cases) {
    Device expected = original;
    c.expectedChange(expected);
    EXPECT_EQ(c.clear(original), expected) << c.field;
    // Without this check a field that was already empty in the original would let the case pass
    // without testing anything.
    EXPECT_NE(c.clear(original), original) << c.field;
  }
  // Changing another field keeps every optional one as it was.
  const Device renamed = original.withAlias("Bo").withPort(51517);
  EXPECT_EQ(renamed.avatarHash, original.avatarHash);
  EXPECT_EQ(renamed.signalingId, original.signalingId);
  EXPECT_EQ(renamed.alias, "Bo");
  EXPECT_EQ(renamed.port, 51517);
  EXPECT_EQ(original.alias, "Ana") << "the original is untouched";
}

TEST(Device, DiscoveryMethodsCompareByTheirFields) {
  // Eight entries shrink to five: two http addresses, one multicast and two signaling servers.
  const std::set<DiscoveryMethod> methods = {
      HttpDiscovery{"10.0.0.2"},     HttpDiscovery{"10.0.0.2"},     HttpDiscovery{"10.0.0.3"},
      MulticastDiscovery{},          MulticastDiscovery{},          SignalingDiscovery{"wss://a"},
      SignalingDiscovery{"wss://a"}, SignalingDiscovery{"wss://b"},
  };
  EXPECT_EQ(methods.size(), 5u);
  EXPECT_EQ(DiscoveryMethod{HttpDiscovery{"10.0.0.2"}}, DiscoveryMethod{HttpDiscovery{"10.0.0.2"}});
  // The text is the same in both, so the type of the method has to count in the comparison.
  EXPECT_NE(DiscoveryMethod{HttpDiscovery{"x"}}, DiscoveryMethod{SignalingDiscovery{"x"}});
  // The order in which the methods are listed must not change the hash; the set sorts both lists
  // alike.
  EXPECT_EQ(
      json::hashOf(fullDevice().withDiscoveryMethods({HttpDiscovery{"a"}, MulticastDiscovery{}})),
      json::hashOf(fullDevice().withDiscoveryMethods({MulticastDiscovery{}, HttpDiscovery{"a"}})));
}

// The JSON holds the fields but not the kind of method, and a multicast entry is just {}. Reading
// is therefore refused with a MappingError, even where the key would hint at one kind.
TEST(Device, DiscoveryMethodsAreWrittenUntaggedAndCannotBeReadBack) {
  EXPECT_EQ(json::toJsonText(MulticastDiscovery{}), "{}");
  EXPECT_EQ(json::toJsonText(HttpDiscovery{"10.0.0.2"}), R"({"ip":"10.0.0.2"})");
  EXPECT_EQ(json::toJsonText(SignalingDiscovery{"wss://a"}), R"({"signalingServer":"wss://a"})");
  EXPECT_THROW(json::fromJsonText<DiscoveryMethod>(R"({"ip":"10.0.0.2"})"), json::MappingError);
}

TEST(Device, EnumsReadUnknownTextAsTheirDefault) {
  struct Case {
    const char* json;
    DeviceType deviceType;
    ProtocolType protocol;
  };
  // Each text is read as both enums. "mobile" is a known device type but no protocol, so the
  // protocol becomes https; "http" is the reverse and gives desktop. Wrong case, numbers and
  // booleans also end in these defaults instead of an error.
  const std::vector<Case> cases = {
      {R"("mobile")", DeviceType::mobile, ProtocolType::https},
      {R"("http")", DeviceType::desktop, ProtocolType::http},
      {R"("headless")", DeviceType::headless, ProtocolType::https},
      {R"("server")", DeviceType::server, ProtocolType::https},
      {R"("MOBILE")", DeviceType::desktop, ProtocolType::https},
      {R"("HTTP")", DeviceType::desktop, ProtocolType::https},
      {R"(1)", DeviceType::desktop, ProtocolType::https},
      {R"(true)", DeviceType::desktop, ProtocolType::https},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::fromJsonText<DeviceType>(c.json), c.deviceType) << c.json;
    EXPECT_EQ(json::fromJsonText<ProtocolType>(c.json), c.protocol) << c.json;
  }
  EXPECT_EQ(json::toJsonText(DeviceType::headless), R"("headless")");
}

TEST(Device, TextFormNamesTypeAndFieldsInOrder) {
  // Enums appear by their bare name, the set stands in braces, and the nested method uses the same
  // form as the device itself.
  EXPECT_EQ(json::toString(fullDevice().withDiscoveryMethods({HttpDiscovery{"10.0.0.2"}})),
            "Device(signalingId: sig-1, ip: 192.168.1.20, version: 2.1, port: 51516, https: true, "
            "fingerprint: FP, alias: Ana, avatarBase64: iVBO, avatarHash: 0123456789abcdef, "
            "deviceModel: Linux, deviceType: desktop, download: false, "
            "discoveryMethods: {HttpDiscovery(ip: 10.0.0.2)})");
}

}  // namespace
}  // namespace zt::common
