/*
 * Parses peer records from JSON text and checks the Device that toDevice builds from them, along
 * with the address, port and HTTPS flag the caller passes in. The cases pin which side wins: a
 * port or protocol in a register, transfer or multicast record beats the caller's value, and the
 * caller's value fills the gap when the record has none. Each case pairs a deferred conversion
 * with an expected Device, and one parameterized test runs the conversion and compares the two.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/model/dto/info_dto.h"
#include "common/model/dto/info_register_dto.h"
#include "common/model/dto/multicast_dto.h"
#include "common/model/dto/register_dto.h"
#include "common/model/protocol_version.h"
#include "platform/json/mapper.h"
#include "tests/support/case_name.h"

namespace zt::common {
namespace {

namespace json = platform::json;

// The conversion is stored as a function so that parsing and toDevice run inside the test body. An
// exception there fails that one case instead of breaking the registration of the suite.
struct Case {
  const char* what;
  std::function<Device()> convert;
  Device expected;
};

// The fixed values match what the cases share: the address and alias they pass, and desktop and
// false for records that name no device type or download flag. A case that expects something else
// changes the returned Device itself.
Device expectedDevice(std::string fingerprint, int port, bool https,
                      std::set<DiscoveryMethod> methods, std::string version = "2.0") {
  return Device{
      .signalingId = std::nullopt,
      .ip = "10.0.0.9",
      .version = std::move(version),
      .port = port,
      .https = https,
      .fingerprint = std::move(fingerprint),
      .alias = "Ana",
      .avatarBase64 = std::nullopt,
      .avatarHash = std::nullopt,
      .deviceModel = std::nullopt,
      .deviceType = DeviceType::desktop,
      .download = false,
      .discoveryMethods = std::move(methods),
  };
}

// Reads the record from JSON first, as the receivers do.
template <class Dto>
Dto read(const char* text) {
  return json::fromJsonText<Dto>(text);
}

// gtest finds this overload by argument-dependent lookup and prints the description for a
// parameter that has no useful text form of its own.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class ToDevice : public testing::TestWithParam<Case> {};

TEST_P(ToDevice, BuildsTheSendersDevice) {
  EXPECT_EQ(GetParam().convert(), GetParam().expected) << GetParam().what;
}

// Expected for a record that carries no version, where toDevice falls back to this program's own
// protocol version.
const std::string kOwnVersion(kProtocolVersion);

INSTANTIATE_TEST_SUITE_P(
    WireRecords, ToDevice,
    testing::Values(
        Case{"info answer: port, https and discovery from the caller",
             [] {
               // The record's "port":1 must have no effect: the expected port is 51517, the one
               // the caller passed.
               return toDevice(read<InfoDto>(R"({"alias":"Ana","version":"2.0","port":1})"),
                               "10.0.0.9", 51517, true, HttpDiscovery{"10.0.0.9"});
             },
             expectedDevice("", 51517, true, {HttpDiscovery{"10.0.0.9"}})},
        Case{"info answer: the record's kind, model, download and fingerprint",
             [] {
               return toDevice(read<InfoDto>(R"({"alias":"Ana","deviceModel":"Pixel",)"
                                             R"("deviceType":"mobile","fingerprint":"FP",)"
                                             R"("download":true})"),
                               "10.0.0.9", 51516, false, HttpDiscovery{"10.0.0.9"});
             },
             [] {
               // The JSON has no version key, so the expected version is kOwnVersion instead of
               // the helper's default "2.0".
               Device d =
                   expectedDevice("FP", 51516, false, {HttpDiscovery{"10.0.0.9"}}, kOwnVersion);
               d.deviceModel = "Pixel";
               d.deviceType = DeviceType::mobile;
               d.download = true;
               return d;
             }()},
        Case{"register body: the record's port and protocol",
             [] {
               // Both values conflict on purpose: 51520 beats the caller's 51516, and "http" beats
               // the caller's true, giving https = false.
               return toDevice(read<RegisterDto>(R"({"alias":"Ana","version":"2.0",)"
                                                 R"("fingerprint":"FP","port":51520,)"
                                                 R"("protocol":"http"})"),
                               "10.0.0.9", 51516, true, HttpDiscovery{"10.0.0.9"});
             },
             expectedDevice("FP", 51520, false, {HttpDiscovery{"10.0.0.9"}})},
        Case{"register body without port or protocol: the server's own",
             [] {
               return toDevice(
                   read<RegisterDto>(R"({"alias":"Ana","version":"2.0","fingerprint":"FP"})"),
                   "10.0.0.9", 51530, true, HttpDiscovery{"10.0.0.9"});
             },
             expectedDevice("FP", 51530, true, {HttpDiscovery{"10.0.0.9"}})},
        Case{"transfer request: no discovery methods, empty fingerprint",
             [] {
               // This overload takes no discovery argument, so the set stays empty. The record's
               // "https" overrides the caller's false, and the missing fingerprint becomes an
               // empty string.
               return toDevice(read<InfoRegisterDto>(R"({"alias":"Ana","version":"2.0",)"
                                                     R"("protocol":"https"})"),
                               "10.0.0.9", 51516, false);
             },
             expectedDevice("", 51516, true, {})},
        Case{"datagram without port and with null protocol on an HTTPS 51516 device",
             [] {
               // A null protocol counts as absent, so the caller's true decides.
               // MulticastDiscovery comes from the conversion itself, as the call passes no
               // discovery method.
               return toDevice(read<MulticastDto>(R"({"alias":"Ana","version":"2.0",)"
                                                  R"("fingerprint":"FP","protocol":null})"),
                               "10.0.0.9", 51516, true);
             },
             expectedDevice("FP", 51516, true, {MulticastDiscovery{}})},
        Case{"datagram with its own port and protocol",
             [] {
               // The port arrives as the text "8080" and is read as the number 8080, while the
               // unknown device type "BOGUS" falls back to desktop.
               return toDevice(read<MulticastDto>(R"({"alias":"Ana","version":"2.0",)"
                                                  R"("fingerprint":"FP","port":"8080",)"
                                                  R"("protocol":"http","deviceType":"BOGUS"})"),
                               "10.0.0.9", 51516, true);
             },
             expectedDevice("FP", 8080, false, {MulticastDiscovery{}})}),
    [](const auto& info) { return zt::test_support::caseName(info.param.what); });

}  // namespace
}  // namespace zt::common
