// Every run of this program ends the way the UI program's exit does: the core is shut down
// after the tests let their handles go, no thread of it is left, and a later call is a fault.

#include <gtest/gtest.h>

#include <chrono>

#include "native/src/bridge_runtime.h"
#include "native/src/codec.h"
#include "native/src/dispatcher.h"
#include "tests/support/bridge_inbox.h"
#include "tests/support/core_threads.h"

namespace zt::native {
namespace core_shutdown_environment {

constexpr std::int64_t kLatePort = 99'001;
constexpr auto kShutdownBound = std::chrono::seconds(12);

class CoreShutdown : public ::testing::Environment {
 public:
  void SetUp() override { _before = test::countCoreThreads(); }

  void TearDown() override {
    const auto started = std::chrono::steady_clock::now();
    shutdownNativeCore();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kShutdownBound);
    EXPECT_EQ(test::countCoreThreads(), _before)
        << "threads of the core are left: " << ::testing::PrintToString(test::threadNames());

    storePostMessage(&test::BridgeInbox::post);
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(1));
    dispatchApiCall(22, kLatePort, buffer, 0, 0);
    const auto replies = test::BridgeInbox::instance().waitFor(kLatePort, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0][0], static_cast<std::uint8_t>(ReplyKind::Fault));
    storePostMessage(nullptr);
  }

 private:
  test::CoreThreads _before;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreShutdown);

}  // namespace core_shutdown_environment
}  // namespace zt::native
