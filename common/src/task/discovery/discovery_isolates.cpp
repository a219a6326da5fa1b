/*
 * Connects the discovery services to three workers. Each starter spawns a worker whose setup
 * function hands a task handler to setupChildIsolateHelper; the handler reads a service from the
 * worker's container and runs the task on it. Scan and target results go back through the channel
 * under their task id and end with a final item, while multicast devices flow without an id from a
 * listener that the worker's init starts. The channel is used by reference throughout and lives in
 * isolateRunner's frame until the entry returns.
 */
#include "common/src/task/discovery/discovery_isolates.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>

#include "common/src/isolate/child_isolate.h"
#include "common/src/isolate/isolate_http_client_collection.h"

namespace zt::common {

namespace {

using platform::state::Container;
using platform::state::Ref;
using DeviceResult = IsolateTaskStreamResult<Device>;

// Returns a reader and not a snapshot: each call reads syncProvider again, so a service built once
// still works with later settings. It holds ref by reference, so ref must outlive the service.
discovery::SettingsSource settingsOf(Ref& ref) {
  return [&ref] { return ref.read(syncProvider); };
}
discovery::ClientSource clientOf(Ref& ref) {
  return [&ref] { return ref.read(httpProvider).discoveryClient; };
}

// Leaves done at its default, so convertResponseToStream adds the device to the results and keeps
// listening for this task id.
DeviceResult itemOf(std::int64_t taskId, Device device) {
  DeviceResult item;
  item.taskId = taskId;
  item.data = std::move(device);
  return item;
}

// Ends the task's stream on the parent's side: without an error the stream closes, with one it
// fails with IsolateTaskError. No data is set, so it adds no device.
DeviceResult finalOf(std::int64_t taskId, std::optional<std::string> error) {
  DeviceResult item;
  item.taskId = taskId;
  item.done = true;
  item.error = std::move(error);
  return item;
}

// The error is stored and sent after the try block, so a scan that fails midway still ends with a
// final item, and devices sent before the failure stay delivered. Without that item the parent's
// stream would stay open.
asio::awaitable<void> runScanTask(Container& container, IsolateTask<HttpScanTask> task,
                                  HttpScanChannel& channel) {
  const auto& service = container.read(httpScanDiscoveryProvider);
  std::optional<std::string> error;
  try {
    // An exception thrown while the stream is being created, such as the one for a malformed
    // localIp, is caught below just like one thrown while devices are read.
    platform::AsyncStream<Device> devices =
        std::holds_alternative<HttpInterfaceScanTask>(task.task.task)
            ? [&] {
                auto& scan = std::get<HttpInterfaceScanTask>(task.task.task);
                return service->getStream(scan.https, scan.localIp, scan.ports);
              }()
            : [&] {
                auto& scan = std::get<HttpFavoriteScanTask>(task.task.task);
                return service->getFavoriteStream(scan.targets, scan.https);
              }();
    while (std::optional<Device> device = co_await devices.next()) {
      channel.send(itemOf(task.taskId, std::move(*device)));
    }
  } catch (...) {
    error = detail::errorText(std::current_exception());
  }
  channel.send(finalOf(task.taskId, std::move(error)));
}

// Sends at most one device and then the final item; an address where nothing is found gives the
// final item alone, without an error.
asio::awaitable<void> runTargetTask(Container& container, IsolateTask<HttpTargetTask> task,
                                    HttpTargetChannel& channel) {
  const auto& service = container.read(httpTargetDiscoveryProvider);
  std::optional<Device> device =
      co_await service->discover(task.task.https, task.task.ip, task.task.port);
  if (device) channel.send(itemOf(task.taskId, std::move(*device)));
  channel.send(finalOf(task.taskId, std::nullopt));
}

// Any kind other than announcement restarts the listener. Neither branch sends an answer; devices
// heard later reach the parent through forwardDevices.
asio::awaitable<void> runMulticastTask(Container& container, MulticastTask task) {
  const auto& service = container.read(multicastDiscoveryProvider);
  if (task.kind == MulticastTask::Kind::announcement) {
    co_await service->sendAnnouncement();
  } else {
    service->restartListener();
  }
}

// Owns the stream in its own frame, because it goes on running after startMulticastListener has
// returned. It ends when the stream closes.
asio::awaitable<void> forwardDevices(platform::AsyncStream<Device> devices,
                                     MulticastChannel& channel) {
  while (std::optional<Device> device = co_await devices.next()) channel.send(std::move(*device));
}

// Takes the service by value so that this detached coroutine holds its own share of it for as long
// as startListener runs.
asio::awaitable<void> listen(std::shared_ptr<discovery::MulticastService> service,
                             platform::StreamSink<Device> sink) {
  co_await service->startListener(std::move(sink));
}

// Starts the listener and the forwarder side by side and returns without waiting for either, so
// the worker's set-up is not held up by a listener that keeps running.
asio::awaitable<void> startMulticastListener(Container& container, MulticastChannel& channel) {
  const auto& service = container.read(multicastDiscoveryProvider);
  platform::AsyncStream<Device> devices;
  auto executor = container.home().executor();
  // The sink has to be taken before the next line moves devices into the forwarder; in the other
  // order it would come from a moved-from stream.
  asio::co_spawn(executor, listen(service, devices.sink()), asio::detached);
  asio::co_spawn(executor, forwardDevices(std::move(devices), channel), asio::detached);
  co_return;
}

}  // namespace

const platform::state::Provider<discovery::MulticastOptions> multicastOptionsProvider{
    [](Ref&) { return discovery::MulticastOptions{}; }};

const platform::state::Provider<std::shared_ptr<discovery::MulticastService>>
    multicastDiscoveryProvider{[](Ref& ref) {
      // The multicast options are read once, when the service is built, whereas settings and
      // client are passed as readers and looked up on use.
      return std::make_shared<discovery::MulticastService>(ref.home().executor(), settingsOf(ref),
                                                           clientOf(ref),
                                                           ref.read(multicastOptionsProvider));
    }};

const platform::state::Provider<std::shared_ptr<discovery::HttpTargetDiscoveryService>>
    httpTargetDiscoveryProvider{[](Ref& ref) {
      return std::make_shared<discovery::HttpTargetDiscoveryService>(settingsOf(ref),
                                                                     clientOf(ref));
    }};

const platform::state::Provider<std::shared_ptr<discovery::HttpScanDiscoveryService>>
    httpScanDiscoveryProvider{[](Ref& ref) {
      // Scans probe each address through the target service, so they get the same certificate
      // check as a single-address task.
      return std::make_shared<discovery::HttpScanDiscoveryService>(
          ref.home().executor(), ref.read(httpTargetDiscoveryProvider));
    }};

asio::awaitable<void> setupHttpScanDiscoveryIsolate(HttpScanChannel& channel) {
  // The lambda is not a coroutine itself. It returns the one made by runScanTask, whose frame
  // holds the moved task and the channel reference, so nothing depends on the lambda's captures
  // once it has returned.
  TaskHandler<IsolateTask<HttpScanTask>> handler = [&channel](Container& container,
                                                              IsolateTask<HttpScanTask> task) {
    return runScanTask(container, std::move(task), channel);
  };
  co_await setupChildIsolateHelper("HttpScanDiscoveryIsolate", std::move(handler), channel);
}

asio::awaitable<void> setupHttpTargetDiscoveryIsolate(HttpTargetChannel& channel) {
  TaskHandler<IsolateTask<HttpTargetTask>> handler = [&channel](Container& container,
                                                                IsolateTask<HttpTargetTask> task) {
    return runTargetTask(container, std::move(task), channel);
  };
  co_await setupChildIsolateHelper("HttpTargetDiscoveryIsolate", std::move(handler), channel);
}

asio::awaitable<void> setupMulticastDiscoveryIsolate(MulticastChannel& channel) {
  // Needs no channel, since multicast tasks get no answer; the init below is what receives it.
  TaskHandler<MulticastTask> handler = [](Container& container, MulticastTask task) {
    return runMulticastTask(container, task);
  };
  WorkerInit init = [&channel](Container& container) {
    return startMulticastListener(container, channel);
  };
  co_await setupChildIsolateHelper("MulticastDiscoveryIsolate", std::move(handler), channel,
                                   std::move(init));
}

// Only the three discovery starters are set; whatever else base holds is returned as it came.
IsolateStarters withDiscoveryIsolateStarters(IsolateStarters base) {
  base.httpScanDiscovery = [](platform::EventLoop& parent, const InitialData& initial) {
    return startIsolate<IsolateTaskStreamResult<Device>, IsolateTask<HttpScanTask>>(
        parent, "HttpScanDiscoveryIsolate",
        IsolateEntry<IsolateTaskStreamResult<Device>, IsolateTask<HttpScanTask>>(
            setupHttpScanDiscoveryIsolate),
        initial);
  };
  base.httpTargetDiscovery = [](platform::EventLoop& parent, const InitialData& initial) {
    return startIsolate<IsolateTaskStreamResult<Device>, IsolateTask<HttpTargetTask>>(
        parent, "HttpTargetDiscoveryIsolate",
        IsolateEntry<IsolateTaskStreamResult<Device>, IsolateTask<HttpTargetTask>>(
            setupHttpTargetDiscoveryIsolate),
        initial);
  };
  // This worker sends bare Device items, so its connector does not fit convertResponseToStream,
  // which requires IsolateTaskStreamResult items to match by task id.
  base.multicastDiscovery = [](platform::EventLoop& parent, const InitialData& initial) {
    return startIsolate<Device, MulticastTask>(
        parent, "MulticastDiscoveryIsolate",
        IsolateEntry<Device, MulticastTask>(setupMulticastDiscoveryIsolate), initial);
  };
  return base;
}

}  // namespace zt::common
