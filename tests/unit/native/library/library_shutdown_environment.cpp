// Every run of this program ends the way the UI program's exit does: the library's shutdown
// callback is called once the tests are done, no thread of the core is left, and a later call
// is a fault.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>

#include "native/src/bridge_abi.h"
#include "native/src/codec.h"
#include "tests/support/bridge_inbox.h"
#include "tests/support/core_threads.h"

namespace zt::native {
namespace library_shutdown_environment {

constexpr std::int64_t kLatePort = 99'002;
constexpr auto kShutdownBound = std::chrono::seconds(12);

template <typename Fn>
Fn bind(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

class LibraryShutdown : public ::testing::Environment {
 public:
  void SetUp() override { _before = test::countCoreThreads(); }

  void TearDown() override {
    void* library = dlopen(ZT_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const BridgeShutdownFn shutdown =
        bind<BridgeCreateShutdownCallbackFn>(library, "bridge_create_shutdown_callback")();
    const auto started = std::chrono::steady_clock::now();
    shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kShutdownBound);
    EXPECT_EQ(test::countCoreThreads(), _before)
        << "threads of the core are left: " << ::testing::PrintToString(test::threadNames());

    bind<BridgeStorePostMessageFn>(library, "bridge_store_post_message")(&test::BridgeInbox::post);
    std::uint8_t* buffer = bind<BridgeByteVecNewFn>(library, "bridge_byte_vec_new")(0);
    bind<BridgeDispatchAsyncFn>(library, "bridge_dispatch_async")(22, kLatePort, buffer, 0, 0);
    const auto replies = test::BridgeInbox::instance().waitFor(kLatePort, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0][0], static_cast<std::uint8_t>(ReplyKind::Fault));
    bind<BridgeStorePostMessageFn>(library, "bridge_store_post_message")(nullptr);
    dlclose(library);
  }

 private:
  test::CoreThreads _before;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryShutdown);

}  // namespace library_shutdown_environment
}  // namespace zt::native
