#include "app/util/ui_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zt::app {
namespace {

struct MessageCase {
  const char* name;
  std::string error;
  std::string shown;
};

class SimplifyUiMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SimplifyUiMessageTest, PicksTheFirstMatchingRow) {
  EXPECT_EQ(simplifyUiMessage(GetParam().error), GetParam().shown);
}

const std::string k120(120, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rows, SimplifyUiMessageTest,
    ::testing::Values(
        MessageCase{"Blank", "   \n", "Action failed"},
        MessageCase{"CallPreflight", "Call preflight failed: no route", "Couldn't start the call"},
        MessageCase{"NoReachableLan", "No reachable LAN address", "Couldn't start the call"},
        MessageCase{"ScreenShare", "NotSupportedError: getDisplayMedia",
                    "Screen sharing not supported"},
        MessageCase{"MicrophonePermission", "Microphone permission denied",
                    "Microphone permission required"},
        MessageCase{"CameraPermission", "camera: Permission denied", "Camera permission required"},
        MessageCase{"Permission", "permission denied", "Permission required"},
        MessageCase{"TooManyAttempts", "Too many attempts", "Other device is busy"},
        // Any "pin" in a row, also inside another word.
        MessageCase{"PinInsideWord", "Shipping failed", "PIN required"},
        MessageCase{"TimeoutBeforeCertificate", "timeout after certificate check",
                    "Request timed out"},
        MessageCase{"ConnectionRefusedAnyCase", "Cannot connect: CONNECTION Refused",
                    "Network error"},
        MessageCase{"OurClientConnectError", "Cannot connect to 10.0.0.2:51516: No route to host",
                    "Network error"},
        MessageCase{"NotFound", "HTTP 404", "Version not supported"},
        MessageCase{"BadState", "Bad state: no element", "Action failed"},
        MessageCase{"OurClientStatusError", "HTTP status 500 returned by http://x/",
                    "Action failed"},
        MessageCase{"LongerThan120", std::string(121, 'x'), "Action failed"},
        MessageCase{"Exactly120KeptTrimmed", "  " + k120 + "  ", k120},
        MessageCase{"OtherwiseUnchanged", "  Disk is Full ", "Disk is Full"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimplifyUiMessageTest, ReadsTheTextOfAnException) {
  const auto error = std::make_exception_ptr(std::runtime_error("Request timed out after 5 s"));
  EXPECT_EQ(simplifyUiMessage(error), "Request timed out");
}

}  // namespace
}  // namespace zt::app
