#pragma once
// The HTTP probing of the scan worker: the info route of one address (HttpTargetDiscovery-
// Service::discover), every address of a local /24 network, or a list of favourites, each
// scan with at most 50 probes in flight. Over HTTPS a device counts only when the certificate
// it presents has the fingerprint it advertises; one that does not is logged and ignored.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/model/device.h"
#include "common/model/discovery_tasks.h"
#include "common/src/task/discovery/discovery_settings.h"
#include "common/src/task/discovery/task_runner.h"
#include "platform/async/async_stream.h"

namespace zt::common::discovery {

class HttpTargetDiscoveryService {
 public:
  HttpTargetDiscoveryService(SettingsSource settings, ClientSource clients)
      : _settings(std::move(settings)), _clients(std::move(clients)) {}

  // The device answering GET info at ip:port, or nothing on any failure (not logged).
  asio::awaitable<std::optional<Device>> discover(bool https, std::string ip, int port);

 private:
  SettingsSource _settings;
  ClientSource _clients;
};

class HttpScanDiscoveryService {
 public:
  HttpScanDiscoveryService(asio::any_io_executor executor,
                           std::shared_ptr<HttpTargetDiscoveryService> target,
                           std::size_t concurrency = TaskRunner<Device>::kDefaultConcurrency)
      : _executor(std::move(executor)), _target(std::move(target)), _concurrency(concurrency) {}

  // The 255 other addresses of localIp's /24, in ascending order; a running scan of the same
  // network is stopped first.
  platform::AsyncStream<Device> getStream(bool https, const std::string& localIp,
                                          std::vector<int> ports);
  platform::AsyncStream<Device> getFavoriteStream(std::vector<HttpFavoriteTarget> targets,
                                                  bool https);

  // The first port of ports that answers.
  asio::awaitable<std::optional<Device>> doRequest(std::string ip, std::vector<int> ports,
                                                   bool https);

 private:
  platform::AsyncStream<Device> withoutEmpty(std::shared_ptr<TaskRunner<Device>> runner);

  asio::any_io_executor _executor;
  std::shared_ptr<HttpTargetDiscoveryService> _target;
  std::size_t _concurrency;
  std::map<std::string, std::shared_ptr<TaskRunner<Device>>> _runners;
};

// The addresses of ip's /24 network except ip. Throws std::invalid_argument for text that is
// not a dotted IPv4 address.
std::vector<std::string> subnetAddresses(const std::string& localIp);

}  // namespace zt::common::discovery
