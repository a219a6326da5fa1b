#pragma once
// The receiving side of the benchmarks that run one in a child process: the server alone with
// fixed settings, or as the program wires it (settings, receive history, favourites and chat on
// real stores under a home folder, the program's server delegate, and the workers never started,
// so no discovery traffic).

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/network/server/server_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/startup/program_wiring.h"
#include "common/src/isolate/isolate_controller.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/state/container.h"

namespace zt::bench {

// A receiver with fixed settings and no other part of the program.
struct FixedSettings final : app::NullServerDelegate {
  explicit FixedSettings(app::ServerSettings s) : settings(std::move(s)) {}
  app::ServerSettings readSettings() override { return settings; }
  app::ServerSettings settings;
};

// The program's receiver, saving into the benchmark's folder.
class ProgramReceiverDelegate final : public app::ProgramServerDelegate {
 public:
  ProgramReceiverDelegate(platform::state::Container& container, std::filesystem::path dest)
      : ProgramServerDelegate(container), _dest(std::move(dest)) {}
  app::ServerSettings readSettings() override {
    app::ServerSettings s = ProgramServerDelegate::readSettings();
    s.destination = _dest.string();
    return s;
  }

 private:
  std::filesystem::path _dest;
};

// Owns what a receiver runs on; its loop is started and its server service built (not yet
// started). Stores and container only for the program's receiver.
struct BenchReceiver {
  std::unique_ptr<app::PersistenceService> persistence;
  boost::asio::thread_pool pool{2};  // as the program has
  platform::EventLoop loop{"zt-bench-receiver"};
  std::unique_ptr<platform::state::Container> container;
  std::unique_ptr<app::ServerService> service;

  void makeService(std::shared_ptr<app::ServerDelegate> delegate) {
    loop.spawn([this, &delegate]() -> boost::asio::awaitable<void> {
          service = std::make_unique<app::ServerService>(loop.executor(), std::move(delegate));
          co_return;
        })
        .get();
  }
};

inline std::unique_ptr<BenchReceiver> makeFixedReceiver(
    const std::filesystem::path& dest, const platform::crypto::StoredSecurityContext& identity) {
  app::ServerSettings settings;
  settings.alias = "Receiver";
  settings.destination = dest.string();
  settings.securityContext = identity;
  settings.deviceModel = "Linux";
  auto receiver = std::make_unique<BenchReceiver>();
  receiver->loop.start();
  receiver->makeService(std::make_shared<FixedSettings>(settings));
  return receiver;
}

// prepare may change the stored settings (favourites, say) before any service reads them.
inline std::unique_ptr<BenchReceiver> makeProgramReceiver(
    const std::filesystem::path& dest, const std::filesystem::path& home,
    const platform::crypto::StoredSecurityContext& identity,
    const std::function<void(app::PersistenceService&)>& prepare = {}) {
  namespace state = platform::state;
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(home / "program");
  app::PersistenceInitOptions options;
  options.executableFolder = home / "program";
  const std::string config = (home / "config").string();
  options.env = [config](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "APPDATA") return config;
    if (std::string_view(name) == "USERNAME") return std::string("receiver");
    return std::nullopt;
  };
  options.generateSecurityContext = [identity] { return identity; };
  auto receiver = std::make_unique<BenchReceiver>();
  receiver->persistence = app::PersistenceService::initialize(std::move(options));
  if (prepare) prepare(*receiver->persistence);
  receiver->container = std::make_unique<state::Container>(
      receiver->loop,
      std::vector<state::Override>{
          app::persistenceProvider.overrideWithValue(std::ref(*receiver->persistence)),
          app::persistenceWriterProvider.overrideWithValue(
              app::PersistenceWriter(receiver->pool.get_executor())),
          app::deviceRawInfoProvider.overrideWithValue(app::getDeviceInfo()),
          common::parentIsolateProvider.overrideWith([identity](state::Ref& ref) {
            common::SyncState start =
                app::startSyncState(ref.read(app::settingsProvider), identity,
                                    ref.read(app::deviceInfoProvider), std::nullopt);
            return std::make_unique<common::IsolateController>(
                common::ParentIsolateState::initial(std::move(start)));
          }),
      });
  receiver->loop.start();
  receiver->makeService(std::make_shared<ProgramReceiverDelegate>(*receiver->container, dest));
  return receiver;
}

}  // namespace zt::bench
