// A runnable instance for the e2e tests and the benchmark: the program's core (ProgramCore, as
// the program starts it) without screens, behind a shell that is a control channel. It writes
// its nearby-device list (with the time each device was first listed and the counts of what
// discovery sent, and the servers of its signaling connections) to <config>/nearby.json after
// every change, and reads commands from standard input: "refresh" (a forced refresh), "write"
// (the file again now), "quit".
// With --core it loads the native core, and --signaling stores a signaling server to join.
//
//   zt_discovery_host --config DIR --alias NAME [--port N] [--http] [--whitelist PATTERN]
//                     [--core LIBRARY --signaling URL...]
//
// Run it inside a network namespace: it multicasts and scans like the program.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/core_api/native_core.h"
#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/persistence/settings_keys.h"
#include "app/provider/signaling/signaling_service.h"
#include "app/provider/startup/program_core.h"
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
  std::optional<std::string> core;
  std::vector<std::string> signaling;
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
    } else if (arg == "--core")
      a.core = value();
    else if (arg == "--signaling")
      a.signaling.push_back(value());
    else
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

// The shell side of the host: its own loop, which also reads the commands.
class Host final : public app::ProgramShell {
 public:
  explicit Host(Arguments args) : _args(std::move(args)) {}

  // Runs until "quit" (or the end of input) has stopped the core.
  int run() {
    prepareSettings();
    app::ProgramCoreOptions options;
    options.persistence.executableFolder = _args.config / "program";
    // No send-to entry; the native core only for signaling.
    options.loadNativeCore = [core = _args.core] {
      if (!core) return;
      app::NativeCoreLoadOptions load;
      load.firstCandidate = *core;
      app::NativeCore::instance().init(load);
    };
    options.enableContextMenu = [] {};
    options.exitProcess = [](int code) { std::exit(code); };
    _core = std::make_unique<app::ProgramCore>(*this, std::move(options));
    _core->start();
    _loop.run();
    _core.reset();
    _loop.shutdown();
    return _failed ? 1 : 0;
  }

  platform::CallbackTarget target() override { return _loop; }
  void setUpDesktop(app::DesktopStart) override {}
  void buildRootView(platform::state::Container& container) override {
    _container = &container;
    _core->postInit(true);
  }
  void showInitError(std::string error, std::string) override {
    std::cerr << "zt_discovery_host: " << error << std::endl;
    _failed = true;
    stop();
  }
  void showFromTray() override {}
  void showLook(app::ScreenLook) override {}
  void showActiveTab(app::HomeTab) override {}
  void showDevices(std::vector<common::Device> devices) override {
    _devices = std::move(devices);
    write();
  }
  void showServerRunning(bool running) override {
    if (!running || _ready) return;
    _ready = true;
    const auto server = _container->snapshot(app::serverProvider);
    write();
    std::cout << "READY " << (*server ? (*server)->port : -1) << std::endl;
    asio::co_spawn(_loop.executor(), commands(), asio::detached);
  }
  void showServerError(std::string message) override {
    std::cerr << "zt_discovery_host: " << message << std::endl;
  }

 private:
  // The settings the program then starts from, as a previous run would have left them.
  void prepareSettings() {
    setenv("APPDATA", _args.config.c_str(), 1);
    std::filesystem::create_directories(_args.config / "program");
    app::PersistenceInitOptions options;
    options.executableFolder = _args.config / "program";
    std::unique_ptr<app::PersistenceService> persistence =
        app::PersistenceService::initialize(std::move(options));
    app::StoredSettings& settings = persistence->settings();
    settings.setAlias(_args.alias);
    settings.set(app::kPortSetting, _args.port);
    settings.set(app::kHttpsSetting, _args.https);
    settings.setNetworkWhitelist(_args.whitelist);
    if (!_args.signaling.empty()) {
      persistence->preferences().setString(app::kSignalingServersKey, Json(_args.signaling).dump());
    }
  }

  void write() {
    Json devices = Json::array();
    for (const common::Device& device : _devices) {
      const std::string ip = device.ip.value_or("");
      if (!_firstSeen.contains(ip)) _firstSeen[ip] = nowMillis();
      Json methods = Json::array();
      Json servers = Json::array();
      for (const auto& method : device.discoveryMethods) {
        if (const auto* signaling = std::get_if<common::SignalingDiscovery>(&method))
          servers.push_back(signaling->signalingServer);
        methods.push_back(std::holds_alternative<common::MulticastDiscovery>(method) ? "multicast"
                          : std::holds_alternative<common::HttpDiscovery>(method)    ? "http"
                                                                                     : "signaling");
      }
      devices.push_back({{"ip", ip},
                         {"alias", device.alias},
                         {"fingerprint", device.fingerprint},
                         {"signalingServers", servers},
                         {"port", device.port},
                         {"methods", methods},
                         {"firstSeenMs", _firstSeen[ip]}});
    }
    Json connections = Json::array();
    try {
      if (_container) {
        for (const auto& [server, connection] :
             _container->snapshot(app::signalingProvider)->connections)
          connections.push_back(server);
      }
    } catch (const std::exception&) {
      // Not made yet: signaling starts after the first frame.
    }
    const auto& counters = common::discovery::discoveryCounters();
    Json out = {{"devices", devices},
                {"signalingConnections", connections},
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
      if (line == "write") {
        write();
        std::cout << "WRITTEN" << std::endl;
      }
      if (line == "refresh") {
        platform::state::Container* c = _container;
        auto refreshing = [c]() -> asio::awaitable<std::vector<common::Device>> {
          app::RefreshNearbyDevicesAction refresh(true, 2, "test", std::chrono::milliseconds(0));
          auto running = c->dispatchAsync(std::move(refresh));
          co_await std::move(running);
          std::vector<common::Device> devices;
          for (const auto& [key, device] : c->read(app::nearbyDevicesProvider).allDevices())
            devices.push_back(device);
          co_return devices;
        };
        auto onCore = asio::co_spawn(c->home().executor(), refreshing, asio::use_awaitable);
        std::vector<common::Device> devices = co_await std::move(onCore);
        _devices = std::move(devices);
        write();
        std::cout << "REFRESHED" << std::endl;
      }
    }
    stop();
  }

  // Counters move without a state change; a last write carries them.
  void stop() {
    _core->stop([this] {
      _loop.post([this] {
        write();
        _loop.stop();
      });
    });
  }

  Arguments _args;
  platform::EventLoop _loop{"zt-host"};
  std::unique_ptr<app::ProgramCore> _core;
  platform::state::Container* _container = nullptr;
  std::vector<common::Device> _devices;
  bool _ready = false;
  bool _failed = false;
  std::map<std::string, std::int64_t> _firstSeen;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    common::initLogger(common::LogLevel::info);
    Host host(parse(argc, argv));
    return host.run();
  } catch (const std::exception& e) {
    std::cerr << "zt_discovery_host: " << e.what() << std::endl;
    return 1;
  }
}
