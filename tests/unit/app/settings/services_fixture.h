#pragma once
// A started program's settings side: a settings file in a fresh folder opened by
// PersistenceService, a blocking pool for the writes, a home loop, the workers' settings
// snapshot (recording what is published to them) and a state container over all of it.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_provider.h"
#include "common/src/isolate/isolate_controller.h"
#include "platform/crypto/security_context.h"
#include "platform/prefs/shared_preferences_file.h"
#include "platform/state/container.h"
#include "tests/support/temp_folder.h"

namespace zt::app {

// The part of the workers' snapshot that the settings and device-information hooks change.
struct SyncSettingsSnapshot {
  std::optional<std::vector<std::string>> networkWhitelist{};
  std::optional<std::vector<std::string>> networkBlacklist{};
  std::string multicastGroup{};
  std::int64_t discoveryTimeout = 0;
  DeviceInfoResult deviceInfo{};

  bool operator==(const SyncSettingsSnapshot&) const = default;
};

}  // namespace zt::app

namespace zt::app::testing {

// Table cases print as their name when a test fails. (Guarded: both fixtures declare it, and
// a test program may include both.)
#ifndef ZT_APP_TESTING_CASE_PRINT_TO
#define ZT_APP_TESTING_CASE_PRINT_TO
template <class Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
#endif

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

// Key generation is slow; every start in a test binary shares one identity.
inline const platform::crypto::StoredSecurityContext& sharedSecurityContext() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

class ServicesFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    _pool.join();
    loop.shutdown();
    _publishing.reset();
    container.reset();
  }

  std::filesystem::path settingsFile() const {
    return _config.path() / "Zentrove" / "settings.json";
  }

  // The settings file's content before start(), keys without their prefix.
  void writeSettings(const Json& members) {
    std::filesystem::create_directories(settingsFile().parent_path());
    Json prefixed = Json::object();
    for (const auto& [key, value] : members.items()) {
      prefixed[std::string(platform::prefs::Preferences::kKeyPrefix) + key] = value;
    }
    zt::testing::writeText(settingsFile(), prefixed.dump());
  }

  Json fileMembers() const {
    Json members = Json::object();
    const Json parsed = Json::parse(zt::testing::readText(settingsFile()));
    const auto prefix = platform::prefs::Preferences::kKeyPrefix;
    for (const auto& [key, value] : parsed.items()) members[key.substr(prefix.size())] = value;
    return members;
  }

  // Opens the settings as start-up does and builds the container. The workers' snapshot starts
  // from the stored settings unless given; every snapshot the controller publishes afterwards
  // is recorded (its settings part) in published.
  void start(std::optional<SyncSettingsSnapshot> workerSnapshot = std::nullopt) {
    PersistenceInitOptions options;
    options.executableFolder = _program.path();
    options.env = [this](const char* name) -> std::optional<std::string> {
      auto it = _env.find(name);
      if (it == _env.end()) return std::nullopt;
      return it->second;
    };
    options.generateSecurityContext = [] { return sharedSecurityContext(); };
    persistence = PersistenceService::initialize(std::move(options));

    if (!workerSnapshot) {
      const StoredSettings& s = persistence->settings();
      workerSnapshot = SyncSettingsSnapshot{s.getNetworkWhitelist(), s.getNetworkBlacklist(),
                                            s.getMulticastGroup(), s.get(kDiscoveryTimeoutSetting),
                                            getDeviceInfo()};
    }
    common::SyncState snapshot;
    snapshot.networkWhitelist = workerSnapshot->networkWhitelist;
    snapshot.networkBlacklist = workerSnapshot->networkBlacklist;
    snapshot.multicastGroup = workerSnapshot->multicastGroup;
    snapshot.discoveryTimeout = workerSnapshot->discoveryTimeout;
    snapshot.deviceInfo = workerSnapshot->deviceInfo;
    std::vector<platform::state::Override> overrides{
        persistenceProvider.overrideWithValue(std::ref(*persistence)),
        persistenceWriterProvider.overrideWithValue(PersistenceWriter(_pool.get_executor())),
        common::parentIsolateProvider.overrideWith([snapshot](platform::state::Ref&) {
          return std::make_unique<common::IsolateController>(
              common::ParentIsolateState::initial(snapshot));
        }),
        deviceRawInfoProvider.overrideWithValue(getDeviceInfo())};
    for (const auto& o : extraOverrides) overrides.push_back(o);
    container = std::make_unique<platform::state::Container>(loop, std::move(overrides));
    _publishing = container->watch(
        common::parentIsolateProvider,
        [](const common::ParentIsolateState& s) {
          return SyncSettingsSnapshot{s.syncState.networkWhitelist, s.syncState.networkBlacklist,
                                      s.syncState.multicastGroup, s.syncState.discoveryTimeout,
                                      s.syncState.deviceInfo};
        },
        [this](const SyncSettingsSnapshot& s) { published.push_back(s); });
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return loop.runUntilComplete(std::move(work));
  }

  // Runs the loop until done() holds; fails after ten seconds.
  void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (loop.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done()) << "timed out";
  }

  // Waits for every settings write started so far.
  void drainWrites() {
    auto nothing = container->read(persistenceWriterProvider).run([] {});
    run(std::move(nothing));
  }

  // Every later write of the settings file fails: its temporary cannot be created.
  void failWrites() {
    auto& store =
        dynamic_cast<platform::prefs::SharedPreferencesFile&>(persistence->preferences().store());
    std::filesystem::create_directory(store.tempFile());
  }

  SettingsService& settingsService() { return container->notifier(settingsProvider); }
  const SettingsState& settingsState() { return container->read(settingsProvider); }

 private:
  zt::testing::TempFolder _config;
  zt::testing::TempFolder _program;
  std::map<std::string, std::string> _env{{"APPDATA", _config.path().string()},
                                          {"USERNAME", "alice"}};
  asio::thread_pool _pool{1};

 protected:
  std::unique_ptr<PersistenceService> persistence;
  // Further overrides start() gives the container.
  std::vector<platform::state::Override> extraOverrides;
  platform::EventLoop loop;
  std::vector<SyncSettingsSnapshot> published;
  std::unique_ptr<platform::state::Container> container;
  platform::state::Subscription _publishing;
};

}  // namespace zt::app::testing
