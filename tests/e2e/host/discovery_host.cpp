// A runnable instance for the e2e tests and the benchmark: the server and peer discovery of
// the program, started in-process from a config folder, without screens. It writes its
// nearby-device list (with the time each device was first listed and the counts of what
// discovery sent) to <config>/nearby.json after every change, and reads commands from
// standard input: "refresh" (a forced refresh), "quit".
//
//   zt_discovery_host --config DIR --alias NAME [--port N] [--http] [--whitelist PATTERN]
//
// Run it inside a network namespace: it multicasts and scans like the program.

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/network/discovery/discovery_server_delegate.h"
#include "app/provider/network/discovery/nearby_devices_refresh_watcher.h"
#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/discovery/scan_actions.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/src/isolate/http_wrapper.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/task/discovery/discovery_isolates.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/json/mapper.h"

namespace {

namespace asio = boost::asio;
using namespace zt;
using Json = nlohmann::ordered_json;

struct Arguments {
  std::filesystem::path config;
  std::string alias = "Host";
  int port = 51516;
  bool https = true;
  std::optional<std::vector<std::string>> whitelist;
};

Arguments parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--config")
      a.config = value();
    else if (arg == "--alias")
      a.alias = value();
    else if (arg == "--port")
      a.port = std::stoi(value());
    else if (arg == "--http")
      a.https = false;
    else if (arg == "--whitelist") {
      if (!a.whitelist) a.whitelist.emplace();
      a.whitelist->push_back(value());
    } else
      throw std::runtime_error("unknown argument " + arg);
  }
  if (a.config.empty()) throw std::runtime_error("--config is required");
  return a;
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Host {
 public:
  Host(Arguments args, platform::EventLoop& loop) : _args(std::move(args)), _loop(loop) {}

  // Stops the loop when it ends, also with an error (which the caller then sees).
  asio::awaitable<void> run() {
    std::exception_ptr failure;
    try {
      co_await serve();
    } catch (...) {
      failure = std::current_exception();
    }
    _loop.stop();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  asio::awaitable<void> serve() {
    setenv("APPDATA", _args.config.c_str(), 1);
    app::PersistenceInitOptions options;
    options.executableFolder = _args.config / "program";
    std::filesystem::create_directories(*options.executableFolder);
    _persistence = app::PersistenceService::initialize(std::move(options));
    app::StoredSettings& settings = _persistence->settings();
    settings.setAlias(_args.alias);
    settings.setPort(_args.port);
    settings.setHttps(_args.https);
    settings.setNetworkWhitelist(_args.whitelist);

    const auto security = _persistence->securityContext();
    common::SyncState sync;
    sync.httpClientFactory = common::HttpWrapper::create;
    sync.securityContext = security;
    sync.deviceInfo = app::getDeviceInfo();
    sync.alias = _args.alias;
    sync.port = _args.port;
    sync.networkWhitelist = _args.whitelist;
    sync.protocol = _args.https ? common::ProtocolType::https : common::ProtocolType::http;

    _container = std::make_unique<platform::state::Container>(
        _loop, std::vector<platform::state::Override>{
                   app::persistenceProvider.overrideWithValue(std::ref(*_persistence)),
                   app::persistenceWriterProvider.overrideWithValue(
                       app::PersistenceWriter(_pool.get_executor())),
                   app::deviceRawInfoProvider.overrideWithValue(app::getDeviceInfo()),
                   common::parentIsolateProvider.overrideWith([sync](platform::state::Ref&) {
                     return std::make_unique<common::IsolateController>(
                         common::ParentIsolateState::initial(sync));
                   }),
                   common::isolateStartersProvider.overrideWith([](platform::state::Ref&) {
                     return common::withDiscoveryIsolateStarters();
                   }),
                   app::serverDelegateProvider.overrideWith(
                       [](platform::state::Ref& ref) -> std::shared_ptr<app::ServerDelegate> {
                         return std::make_shared<app::DiscoveryServerDelegate>(ref);
                       })});
    platform::state::Container& c = *_container;

    auto starting = c.notifier(app::serverProvider).startServerFromSettings();
    const std::optional<app::ServerState> server = co_await std::move(starting);
    if (server && server->port != _args.port) {
      sync.port = server->port;
      c.dispatch(common::parentIsolateProvider, common::PublishSyncStateAction(sync));
    }
    common::IsolateSetupAction setup(common::AndroidUriContentStreamResolver{});
    co_await c.dispatchAsync(common::parentIsolateProvider, std::move(setup));
    c.dispatchDetached(app::StartMulticastListener());
    c.read(app::localIpProvider);
    _watcher = std::make_unique<app::NearbyDevicesRefreshWatcher>(c);
    _subscription =
        c.watch(app::nearbyDevicesProvider, [this](const app::NearbyDevicesState& s) { write(s); });
    write(c.read(app::nearbyDevicesProvider));
    std::cout << "READY " << (server ? server->port : -1) << std::endl;
    co_await commands();
  }

  void write(const app::NearbyDevicesState& state) {
    Json devices = Json::array();
    for (const auto& [ip, device] : state.devices) {
      if (!_firstSeen.contains(ip)) _firstSeen[ip] = nowMillis();
      Json methods = Json::array();
      for (const auto& method : device.discoveryMethods) {
        methods.push_back(std::holds_alternative<common::MulticastDiscovery>(method) ? "multicast"
                          : std::holds_alternative<common::HttpDiscovery>(method)    ? "http"
                                                                                     : "signaling");
      }
      devices.push_back({{"ip", ip},
                         {"alias", device.alias},
                         {"fingerprint", device.fingerprint},
                         {"port", device.port},
                         {"methods", methods},
                         {"firstSeenMs", _firstSeen[ip]}});
    }
    const auto& counters = common::discovery::discoveryCounters();
    Json out = {{"devices", devices},
                {"datagramsSent", counters.datagramsSent.load()},
                {"registerRequests", counters.registerRequests.load()},
                {"infoRequests", counters.infoRequests.load()}};
    const auto target = _args.config / "nearby.json";
    const auto temp = _args.config / "nearby.json.tmp";
    {
      std::ofstream file(temp);
      file << out.dump();
    }
    std::filesystem::rename(temp, target);
  }

  asio::awaitable<void> commands() {
    asio::posix::stream_descriptor input(_loop.context(), ::dup(STDIN_FILENO));
    asio::streambuf buffer;
    while (true) {
      boost::system::error_code error;
      co_await asio::async_read_until(input, buffer, '\n',
                                      asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      std::istream lines(&buffer);
      std::string line;
      std::getline(lines, line);
      if (line == "quit") break;
      if (line == "refresh") {
        app::RefreshNearbyDevicesAction refresh(true, 2, "test", std::chrono::milliseconds(0));
        co_await _container->dispatchAsync(std::move(refresh));
        write(_container->read(app::nearbyDevicesProvider));
        std::cout << "REFRESHED" << std::endl;
      }
    }
    // Counters move without a state change; a last write carries them.
    write(_container->read(app::nearbyDevicesProvider));
    _watcher.reset();
    _subscription = {};
    _container->dispatch(common::parentIsolateProvider, common::IsolateDisposeAction());
  }

  Arguments _args;
  platform::EventLoop& _loop;
  asio::thread_pool _pool{1};
  std::unique_ptr<app::PersistenceService> _persistence;
  std::unique_ptr<platform::state::Container> _container;
  std::unique_ptr<app::NearbyDevicesRefreshWatcher> _watcher;
  platform::state::Subscription _subscription;
  std::map<std::string, std::int64_t> _firstSeen;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    common::initLogger(common::LogLevel::info);
    Arguments args = parse(argc, argv);
    platform::EventLoop loop("zt-host");
    Host host(std::move(args), loop);
    std::future<void> done = loop.spawn([&host]() { return host.run(); });
    loop.run();
    loop.shutdown();
    done.get();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "zt_discovery_host: " << e.what() << std::endl;
    return 1;
  }
}
