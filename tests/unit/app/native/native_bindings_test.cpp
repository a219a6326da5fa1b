/*
 * Pins down the thin layer between the app and its host: platform answers, version text, page
 * transition, video thumbnails and the folder dialog. The platform and dialog checks are tables,
 * where one row gives one named test, while the rest are single tests. Asynchronous functions run
 * to their end on an event loop that the test creates for itself. Their partner is a fake channel
 * or dialog, set up beforehand to give a value, nothing or an error, so the tests show how each
 * outcome reaches the caller.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>

#include "app/util/native/app_channel.h"
#include "app/util/native/app_info.h"
#include "app/util/native/pick_directory.h"
#include "app/util/native/platform_check.h"
#include "platform/async/event_loop.h"
#include "platform/state/container.h"
#include "tests/unit/app/native/fake_services.h"

namespace zt::app {
namespace {

using platform::Bytes;
using platform::dialogs::PlatformError;

struct PlatformCheckCase {
  // Becomes the end of the generated test name, so it has to be unique within the table and made
  // of letters and digits.
  const char* name;
  std::function<bool()> check;
  bool answer;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const PlatformCheckCase& c, std::ostream* os) {
  *os << c.name;
}

class PlatformCheckTest : public ::testing::TestWithParam<PlatformCheckCase> {};

TEST_P(PlatformCheckTest, AnswersAsTheWindowsDesktopProgram) {
  EXPECT_EQ(GetParam().check(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, PlatformCheckTest,
    ::testing::Values(
        PlatformCheckCase{"IsDesktop", checkPlatformIsDesktop, true},
        PlatformCheckCase{"HasTray", checkPlatformHasTray, true},
        PlatformCheckCase{"WithFileSystem", checkPlatformWithFileSystem, true},
        PlatformCheckCase{"WithFolderSelect", checkPlatformWithFolderSelect, true},
        PlatformCheckCase{"CanReceiveShareIntent", checkPlatformCanReceiveShareIntent, false},
        PlatformCheckCase{"SupportPayment", checkPlatformSupportPayment, false},
        PlatformCheckCase{"IsNotWaylandDesktop", checkPlatformIsNotWaylandDesktop, true},
        PlatformCheckCase{"IsTv", checkIfTv, false},
        PlatformCheckCase{"SystemAnimations", getSystemAnimationsStatus, true}),
    [](const ::testing::TestParamInfo<PlatformCheckCase>& info) { return info.param.name; });

TEST(AppInfoTest, VersionIsTheVersionAndTheBuildNumberInParentheses) {
  platform::EventLoop loop("zt-version-test");
  platform::state::Container container(loop);
  const std::string version = container.read(versionProvider);
  // regex_match wants the whole text to fit: "1.2.3 (45)" passes, while "1.2.3" or "v1.2.3 (45)"
  // does not.
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+ \(\d+\))"))) << version;
  // The pattern would accept wrong numbers too, so the text is also compared with its two sources.
  EXPECT_EQ(version, appVersion() + " (" + appBuildNumber() + ")");
}

TEST(AppInfoTest, DesktopPagesSlideInFromTheTrailingEdge) {
  setDefaultRouteTransition();
  EXPECT_EQ(defaultRouteTransition(), RouteTransition::slideFromTrailing);
}

// Replies from within invokeMethod, so the result is there before that call returns and no other
// thread is needed.
class RecordingChannel final : public AppChannel {
 public:
  // Must be set before the first call, because calling an empty std::function throws
  // std::bad_function_call.
  std::function<void(Reply<std::optional<Bytes>>&)> answer;
  std::string method;
  platform::json::Json arguments;

  void invokeMethod(std::string m, platform::json::Json args,
                    Reply<std::optional<Bytes>> reply) override {
    method = std::move(m);
    arguments = std::move(args);
    answer(reply);
  }
};

TEST(VideoThumbnailTest, AsksTheProgramsChannelWithThePath) {
  platform::EventLoop loop("zt-thumbnail-test");
  RecordingChannel channel;
  channel.answer = [](Reply<std::optional<Bytes>>& reply) { reply(nullptr, Bytes{0x89, 0x50}); };
  EXPECT_EQ(loop.runUntilComplete(getVideoThumbnailBytes(channel, "/srv/clip.mp4")),
            (Bytes{0x89, 0x50}));
  EXPECT_EQ(channel.method, "getVideoThumbnail");
  EXPECT_EQ(channel.arguments.dump(), R"({"path":"/srv/clip.mp4"})");

  // No error and no bytes is a valid reply, which the caller sees as an empty optional.
  channel.answer = [](Reply<std::optional<Bytes>>& reply) { reply(nullptr, std::nullopt); };
  EXPECT_EQ(loop.runUntilComplete(getVideoThumbnailBytes(channel, "/srv/clip.mp4")), std::nullopt);

  channel.answer = [](Reply<std::optional<Bytes>>& reply) {
    // The failure travels through the reply instead of being thrown by invokeMethod, and must come
    // out of the awaited call with its type kept.
    reply(std::make_exception_ptr(std::runtime_error("channel gone")), std::nullopt);
  };
  EXPECT_THROW(loop.runUntilComplete(getVideoThumbnailBytes(channel, "/srv/clip.mp4")),
               std::runtime_error);
}

struct FolderDialogCase {
  const char* name;
  std::optional<std::string> folder;
  std::exception_ptr failure;
  std::optional<std::string> answer;
  bool throws;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FolderDialogCase& c, std::ostream* os) {
  *os << c.name;
}

class PickDirectoryPathTest : public ::testing::TestWithParam<FolderDialogCase> {};

TEST_P(PickDirectoryPathTest, AnswersTheFolderOrNoneOnCancel) {
  platform::EventLoop loop("zt-folder-dialog-test");
  testing::FakeFileDialogs dialogs;
  dialogs.folder = GetParam().folder;
  dialogs.failure = GetParam().failure;
  if (GetParam().throws) {
    EXPECT_THROW(loop.runUntilComplete(pickDirectoryPath(dialogs)), std::exception);
  } else {
    EXPECT_EQ(loop.runUntilComplete(pickDirectoryPath(dialogs)), GetParam().answer);
  }
}

// Cancelling can arrive as an empty folder or as a PlatformError with the code CANCELED, and both
// give an empty answer. The code decides, not the type: DENIED in the same error type passes
// through as an exception, as does a plain runtime_error.
INSTANTIATE_TEST_SUITE_P(
    Answers, PickDirectoryPathTest,
    ::testing::Values(FolderDialogCase{"Chosen", "/srv/d", nullptr, "/srv/d", false},
                      FolderDialogCase{"Cancelled", std::nullopt, nullptr, std::nullopt, false},
                      FolderDialogCase{"CancelledAsError", std::nullopt,
                                       std::make_exception_ptr(PlatformError("CANCELED", "closed")),
                                       std::nullopt, false},
                      FolderDialogCase{"OtherPlatformError", std::nullopt,
                                       std::make_exception_ptr(PlatformError("DENIED", "no")),
                                       std::nullopt, true},
                      FolderDialogCase{"AnyOtherError", std::nullopt,
                                       std::make_exception_ptr(std::runtime_error("broken")),
                                       std::nullopt, true}),
    [](const ::testing::TestParamInfo<FolderDialogCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zt::app
