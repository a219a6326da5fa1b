/*
 * Pins how a raw error text becomes the short sentence a user sees. A table pairs raw texts with
 * expected sentences, covering the matching rows, their order and the fallback for blank,
 * unhelpful or overlong text. Further tests pass a translation table and an exception through the
 * same function, so a changed row or limit shows up here first.
 */
#include "app/provider/locale/ui_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/provider/locale/translations.h"

namespace zt::app {
namespace {

struct MessageCase {
  const char* name;
  std::string error;
  std::string shown;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.name;
}

class SimplifyUiMessageTest : public ::testing::TestWithParam<MessageCase> {};

// The first match wins, so the order of the rows is part of the behaviour: "timeout after
// certificate check" must give the time-out sentence although it also mentions a certificate.
TEST_P(SimplifyUiMessageTest, PicksTheFirstMatchingRow) {
  EXPECT_EQ(simplifyUiMessage(GetParam().error), GetParam().shown);
}

// Exactly at the limit for unmatched text: 120 characters are kept, 121 become "Action failed".
const std::string k120(120, 'x');

// The count constructor of std::string repeats a single char, which cannot hold a multi-byte
// character, so the piece is appended as a whole.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
// The limit counts characters: 3 bytes each here, 2 bytes each in "é".
const std::string kChinese50 = repeated("磁盘已满，", 10);
// 120 characters in 240 bytes: a limit counted in bytes would reject this text, and one more "é"
// must push it over.
const std::string kAccented120 = repeated("é", 120);

// Trimming comes before the length check: Exactly120KeptTrimmed has 2 + 120 + 2 = 124 characters
// going in and is still shown, without its spaces.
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
        MessageCase{"FiftyChineseCharactersKept", kChinese50, kChinese50},
        MessageCase{"Exactly120TwoByteCharactersKept", kAccented120, kAccented120},
        MessageCase{"LongerThan120Characters", kAccented120 + "é", "Action failed"},
        MessageCase{"OtherwiseUnchanged", "  Disk is Full ", "Disk is Full"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterized suite registers as Rows/SimplifyUiMessageTest, so plain tests can use the bare
// name beside it.
TEST(SimplifyUiMessageTest, SentencesComeFromTheGivenLanguage) {
  const Translations german(AppLocale::de,
                            {{"general.shortMessages.permissionRequired", "Berechtigung nötig"},
                             {"chatCall.shortMessages.callStartFailed", "Anruf fehlgeschlagen"},
                             {"general.shortMessages.actionFailed", "Fehlgeschlagen"}});
  EXPECT_EQ(simplifyUiMessage("permission denied", german), "Berechtigung nötig");
  EXPECT_EQ(simplifyUiMessage("No reachable LAN address", german), "Anruf fehlgeschlagen");
  // The blank-text fallback is translated as well, not fixed in English.
  EXPECT_EQ(simplifyUiMessage(" ", german), "Fehlgeschlagen");
}

TEST(SimplifyUiMessageTest, ReadsTheTextOfAnException) {
  // The matched row replaces the whole text, so the detail "after 5 s" is dropped.
  const auto error = std::make_exception_ptr(std::runtime_error("Request timed out after 5 s"));
  EXPECT_EQ(simplifyUiMessage(error), "Request timed out");
}

}  // namespace
}  // namespace zt::app
