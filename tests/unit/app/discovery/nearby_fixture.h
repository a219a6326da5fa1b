#pragma once
// The UI side of discovery over a fresh settings folder: persistence, settings, favourites, a
// test clock for the nearby-device list, and fake discovery workers that answer scan tasks
// from a table and record announcements. Runs on the calling thread (runUntilComplete).

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/settings/favorite_device.h"
#include "app/provider/favorites/favorites_service.h"
#include "app/provider/network/discovery/discovery_logger.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/isolate/start_isolate.h"
#include "common/src/task/discovery/discovery_isolates.h"
#include "platform/crypto/security_context.h"
#include "platform/state/container.h"
#include "tests/support/temp_folder.h"

namespace zt::app::testing {

namespace asio = boost::asio;
using common::Device;

inline const platform::crypto::StoredSecurityContext& identity() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

inline Device lanDevice(std::string ip, std::string fingerprint, std::string alias = "Peer") {
  Device d;
  d.ip = std::move(ip);
  d.fingerprint = std::move(fingerprint);
  d.alias = std::move(alias);
  d.port = 51516;
  d.version = "2.1";
  d.discoveryMethods = {common::HttpDiscovery{*d.ip}};
  return d;
}

// What the fake workers were asked and what they answer.
struct FakeWorkers {
  std::mutex mutex;
  std::vector<common::HttpInterfaceScanTask> subnetScans;
  std::vector<common::HttpFavoriteScanTask> favoriteScans;
  int announcements = 0;
  std::map<std::string, std::vector<Device>> answers;  // local IP or favourite IP -> devices

  static FakeWorkers& get() {
    static FakeWorkers workers;
    return workers;
  }
  void reset() {
    std::lock_guard lock(mutex);
    subnetScans.clear();
    favoriteScans.clear();
    announcements = 0;
    answers.clear();
  }
};

inline asio::awaitable<void> fakeScanEntry(common::HttpScanChannel& channel) {
  while (auto message = co_await channel.messages.next()) {
    if (!message->data) continue;
    const auto& task = *message->data;
    std::vector<Device> devices;
    {
      FakeWorkers& w = FakeWorkers::get();
      std::lock_guard lock(w.mutex);
      if (auto* scan = std::get_if<common::HttpInterfaceScanTask>(&task.task.task)) {
        w.subnetScans.push_back(*scan);
        devices = w.answers[scan->localIp];
      } else {
        auto& favorites = std::get<common::HttpFavoriteScanTask>(task.task.task);
        w.favoriteScans.push_back(favorites);
        for (const auto& target : favorites.targets) {
          for (const Device& d : w.answers[target.ip]) devices.push_back(d);
        }
      }
    }
    for (Device& d : devices) {
      common::IsolateTaskStreamResult<Device> item;
      item.taskId = task.taskId;
      item.data = std::move(d);
      channel.send(item);
    }
    common::IsolateTaskStreamResult<Device> final;
    final.taskId = task.taskId;
    final.done = true;
    channel.send(final);
  }
}

inline asio::awaitable<void> fakeMulticastEntry(common::MulticastChannel& channel) {
  while (auto message = co_await channel.messages.next()) {
    if (!message->data) continue;
    std::vector<Device> heard;
    {
      FakeWorkers& w = FakeWorkers::get();
      std::lock_guard lock(w.mutex);
      if (message->data->kind == common::MulticastTask::Kind::announcement) ++w.announcements;
      heard = w.answers["multicast"];
    }
    for (const Device& d : heard) channel.send(d);
  }
}

class NearbyFixture : public ::testing::Test {
 protected:
  void SetUp() override { FakeWorkers::get().reset(); }
  void TearDown() override {
    _pool.join();
    loop.shutdown();
    container.reset();
    workers.reset();
  }

  // withWorkers: the fake scan and multicast workers run.
  void start(std::vector<FavoriteDevice> favorites = {}, bool withWorkers = true) {
    PersistenceInitOptions options;
    options.executableFolder = _program.path();
    options.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "APPDATA") return _config.path().string();
      return std::nullopt;
    };
    options.generateSecurityContext = [] { return identity(); };
    persistence = PersistenceService::initialize(std::move(options));
    writeFavorites(persistence->settings(), favorites);

    workers = std::make_shared<common::ParentIsolateState>();
    if (withWorkers) {
      common::InitialData initial;
      auto scan = common::startIsolate<common::IsolateTaskStreamResult<Device>,
                                       common::IsolateTask<common::HttpScanTask>>(
          loop, "HttpScanDiscoveryIsolate", fakeScanEntry, initial);
      workers->httpScanDiscovery = loop.runUntilComplete(std::move(scan));
      auto multicast = common::startIsolate<Device, common::MulticastTask>(
          loop, "MulticastDiscoveryIsolate", fakeMulticastEntry, initial);
      workers->multicastDiscovery = loop.runUntilComplete(std::move(multicast));
    }
    container = std::make_unique<platform::state::Container>(
        loop,
        std::vector<platform::state::Override>{
            persistenceProvider.overrideWithValue(std::ref(*persistence)),
            persistenceWriterProvider.overrideWithValue(PersistenceWriter(_pool.get_executor())),
            nearbyDevicesProvider.overrideWith([this](platform::state::Ref&) {
              return std::make_unique<NearbyDevicesService>([this] { return now; });
            }),
            common::parentIsolateProvider.overrideWith([this](platform::state::Ref&) {
              return std::make_unique<common::IsolateController>(*workers);
            })});
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return loop.runUntilComplete(std::move(work));
  }

  asio::awaitable<void> registerDevice(Device device) {
    RegisterDeviceAction action(std::move(device));
    co_await container->dispatchAsync(nearbyDevicesProvider, std::move(action));
  }
  void registerNow(Device device) { run(registerDevice(std::move(device))); }

  // Runs the loop until done() holds (five seconds at most).
  bool runUntilCounted(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (loop.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Runs the loop for a while.
  void pump(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
      if (loop.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const NearbyDevicesState& nearby() { return container->read(nearbyDevicesProvider); }
  NearbyDevicesService& nearbyService() { return container->notifier(nearbyDevicesProvider); }
  std::vector<std::string> discoveryLog() {
    std::vector<std::string> out;
    for (const LogEntry& e : container->read(discoveryLoggerProvider)) out.push_back(e.log);
    return out;
  }

  platform::json::Timestamp now = platform::json::fromEpochMillis(1'700'000'000'000);
  platform::EventLoop loop{"zt-nearby-test"};
  std::unique_ptr<PersistenceService> persistence;
  std::shared_ptr<common::ParentIsolateState> workers;
  std::unique_ptr<platform::state::Container> container;

 private:
  zt::testing::TempFolder _config;
  zt::testing::TempFolder _program;
  asio::thread_pool _pool{1};
};

}  // namespace zt::app::testing
