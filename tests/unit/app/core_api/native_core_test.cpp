#include "app/core_api/native_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core_api/bridge_ports.h"

namespace zt::app {
namespace {

using ::testing::HasSubstr;
namespace asio = boost::asio;

// The core loads once per process; ctest runs every test in a process of its own.
constexpr const char* kFreshProcess = "needs a process where the native core is not loaded yet";

NativeCoreLoadOptions libraryAt(const char* path) {
  NativeCoreLoadOptions options;
  options.firstCandidate = path;
  options.plainName = "libzentrove_core_that_does_not_exist.so";
  return options;
}

std::string initError(const NativeCoreLoadOptions& options) {
  try {
    NativeCore::instance().init(options);
  } catch (const NativeCoreStateError& e) {
    return e.what();
  }
  return "(no error)";
}

template <typename T>
T runOnCoreLoop(asio::awaitable<T> work) {
  asio::io_context loop;
  auto result = asio::co_spawn(loop, std::move(work), asio::use_future);
  loop.run();
  return result.get();
}

TEST(NativeCore, LoadsTheLibraryAndGeneratesAKeyPair) {
  if (NativeCore::instance().isInitialized()) GTEST_SKIP() << kFreshProcess;
  NativeCore& core = NativeCore::instance();
  EXPECT_THROW(core.api(), NativeCoreStateError);
  core.init(libraryAt(ZT_CORE_LIBRARY_PATH));
  EXPECT_THAT(core.loadedFrom(), HasSubstr(ZT_CORE_LIBRARY_PATH));

  const std::size_t portsBefore = BridgePorts::instance().openCount();
  const core::KeyPair pair = runOnCoreLoop(core.api().cryptoGenerateKeyPair());
  EXPECT_TRUE(pair.privateKey.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair.publicKey.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_EQ(BridgePorts::instance().openCount(), portsBefore) << "the reply port is single-use";

  // A second init fails and leaves the first one working.
  EXPECT_THAT(initError(libraryAt(ZT_CORE_LIBRARY_PATH)), HasSubstr("twice"));
  EXPECT_TRUE(runOnCoreLoop(core.api().cryptoGenerateKeyPair()).privateKey.size() > 0);
}

TEST(NativeCore, LibraryOfAnotherInterfaceStopsWithBothHashes) {
  if (NativeCore::instance().isInitialized()) GTEST_SKIP() << kFreshProcess;
  const std::string error = initError(libraryAt(ZT_WRONG_HASH_CORE_LIBRARY_PATH));
  EXPECT_THAT(error, HasSubstr("out of sync"));
  EXPECT_THAT(error, HasSubstr("12345"));
  EXPECT_THAT(error, HasSubstr("1108156133"));
  EXPECT_FALSE(NativeCore::instance().isInitialized());
  // Nothing stays half-initialised: the right library loads afterwards.
  NativeCore::instance().init(libraryAt(ZT_CORE_LIBRARY_PATH));
  EXPECT_TRUE(NativeCore::instance().isInitialized());
}

TEST(NativeCore, MissingLibraryNamesWhatWasTried) {
  if (NativeCore::instance().isInitialized()) GTEST_SKIP() << kFreshProcess;
  const std::string error = initError(libraryAt("/nonexistent/libzentrove_core.so"));
  EXPECT_THAT(error, HasSubstr("Could not load the native core library"));
  EXPECT_THAT(error, HasSubstr("libzentrove_core_that_does_not_exist.so"));
  EXPECT_FALSE(NativeCore::instance().isInitialized());
}

}  // namespace
}  // namespace zt::app
