/*
 * Finds devices by requesting the info route of candidate addresses. getStream and
 * getFavoriteStream turn addresses into tasks for a TaskRunner; each task runs doRequest, which
 * tries the ports through HttpTargetDiscoveryService::discover, and withoutEmpty passes on only
 * the devices found. Over HTTPS, discover asks twice, the second time pinned to the fingerprint
 * from the first answer. The scan tasks capture this, so the scan service must outlive them.
 */
#include "common/src/task/discovery/http_scan_discovery_service.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <stdexcept>

#include "common/model/api_route.h"
#include "common/model/dto/avatar_keys.h"
#include "common/model/dto/info_dto.h"
#include "common/model/peer_limits.h"
#include "common/util/logger.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::common::discovery {

namespace {

const Logger kLog("Zentrove.Discovery.HttpScan");

std::string joined(const std::vector<int>& ports) {
  std::string out;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ports[i]);
  }
  return out;
}

// One GET of the info route; nothing for any failure but a pinned request's TLS failure.
asio::awaitable<std::optional<Device>> fetchInfo(CustomHttpClient& client, std::string url,
                                                 HttpFields query, std::string ip, int port,
                                                 bool https,
                                                 std::optional<std::string> expectedFingerprint) {
  // Decides what a TlsError means below: a pinned request passes it on so that discover can report
  // a mismatch, while an unpinned one treats it as no answer.
  const bool pinned = expectedFingerprint.has_value();
  try {
    discoveryCounters().infoRequests++;
    auto sending = client.get(std::move(url), std::move(query), std::move(expectedFingerprint));
    const std::string text = co_await std::move(sending);
    const platform::json::Json body = platform::json::parseJson(text);
    if (!body.is_object()) co_return std::nullopt;
    auto info = platform::json::fromJson<InfoDto>(body);
    // Runs on the peer's values before they become a Device. If it throws, the catch-all below
    // turns the answer into nothing, as it does for malformed JSON, so one bad peer does not end a
    // scan.
    acceptPeerDescription(info);
    const AvatarKeys avatar = readAvatarKeys(body);
    co_return toDevice(info, ip, port, https, HttpDiscovery{ip})
        .withAvatarBase64(avatar.avatarBase64)
        .withAvatarHash(avatar.avatarHash);
  } catch (const platform::http::TlsError&) {
    // A pinned request fails so when the certificate is another one.
    if (pinned) throw;
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace

// Keeps the part up to the last dot and appends 0 to 255, leaving out localIp itself: if localIp
// ends in 7, the result runs from 0 to 6 and from 8 to 255, which makes 255 addresses.
std::vector<std::string> subnetAddresses(const std::string& localIp) {
  const auto lastDot = localIp.rfind('.');
  if (lastDot == std::string::npos || std::count(localIp.begin(), localIp.end(), '.') != 3) {
    throw std::invalid_argument("Not an IPv4 address: " + localIp);
  }
  const std::string prefix = localIp.substr(0, lastDot + 1);
  std::vector<std::string> addresses;
  addresses.reserve(255);
  for (int i = 0; i <= 255; ++i) {
    std::string address = prefix + std::to_string(i);
    if (address != localIp) addresses.push_back(std::move(address));
  }
  return addresses;
}

asio::awaitable<std::optional<Device>> HttpTargetDiscoveryService::discover(bool https,
                                                                            std::string ip,
                                                                            int port) {
  const SyncState settings = _settings();
  const std::string url = targetRaw(ApiRoute::info, ip, port, https);
  const HttpFields query{{"fingerprint", ownFingerprint(settings)}};
  // Kept alive by this probe even when a new snapshot replaces the client meanwhile.
  const std::shared_ptr<CustomHttpClient> client = _clients();
  std::optional<Device> found =
      co_await fetchInfo(*client, url, query, ip, port, https, std::nullopt);
  // Plain HTTP presents no certificate to compare, so there the first answer is final.
  if (!found || !https) co_return found;

  // The first answer only tells which certificate the peer claims; ask again, accepting the
  // connection only when the presented certificate is that one.
  const std::string claimed = found->fingerprint;
  // Stays empty when the second request fails for a reason other than TLS; the peer is then
  // dropped without a warning.
  std::optional<Device> verified;
  // An empty claim leaves nothing to pin to, so it counts as a mismatch and the second request is
  // not made.
  bool mismatch = claimed.empty();
  if (!mismatch) {
    try {
      verified = co_await fetchInfo(*client, url, query, ip, port, https, claimed);
    } catch (const platform::http::TlsError&) {
      mismatch = true;
    }
  }
  // The second answer is compared as well: if the first claims A and the connection pinned to A
  // then returns a description claiming B, the peer is ignored.
  if (mismatch || (verified && verified->fingerprint != claimed)) {
    kLog.warning("Ignore " + ip + ":" + std::to_string(port) + " (" + found->alias +
                 "): its certificate does not have the fingerprint it advertises");
    co_return std::nullopt;
  }
  co_return verified;
}

asio::awaitable<std::optional<Device>> HttpScanDiscoveryService::doRequest(std::string ip,
                                                                           std::vector<int> ports,
                                                                           bool https) {
  kLog.fine("Requesting " + ip + " on ports " + joined(ports));
  // Ports are tried one after another and the first that yields a device wins: with three ports
  // where the second answers, the third is not asked.
  for (const int port : ports) {
    std::optional<Device> device = co_await _target->discover(https, ip, port);
    if (device) {
      kLog.info("[DISCOVER/TCP] " + device->alias + " (" + ip + ", model: " +
                device->deviceModel.value_or("null") + ", port: " + std::to_string(port) + ")");
      co_return device;
    }
  }
  co_return std::nullopt;
}

platform::AsyncStream<Device> HttpScanDiscoveryService::withoutEmpty(
    std::shared_ptr<TaskRunner<Device>> runner) {
  platform::AsyncStream<Device> out;
  // The lambda captures nothing and takes what it needs as parameters. Parameters are kept in the
  // coroutine's frame, whereas captures would stay in the closure, which is gone once withoutEmpty
  // returns.
  auto pump = [](std::shared_ptr<TaskRunner<Device>> runner,
                 platform::StreamSink<Device> sink) -> asio::awaitable<void> {
    platform::AsyncStream<std::optional<Device>> results = runner->takeStream();
    // From here on the pump needs only the stream, so it gives up its share of the runner.
    runner.reset();
    try {
      while (auto result = co_await results.next()) {
        // An empty result stands for an address without a device and is skipped. When add returns
        // false nobody reads any more, so the pump ends and releases the results stream with its
        // frame.
        if (*result && !sink.add(std::move(**result))) co_return;
      }
      sink.close();
    } catch (...) {
      sink.fail(std::current_exception());
    }
  };
  auto pumping = pump(std::move(runner), out.sink());
  asio::co_spawn(_executor, std::move(pumping), asio::detached);
  return out;
}

platform::AsyncStream<Device> HttpScanDiscoveryService::getStream(bool https,
                                                                  const std::string& localIp,
                                                                  std::vector<int> ports) {
  std::deque<TaskRunner<Device>::Task> tasks;
  for (std::string address : subnetAddresses(localIp)) {
    tasks.push_back([this, address = std::move(address), ports, https] {
      return doRequest(address, ports, https);
    });
  }
  // A new scan replaces the running one for the same localIp, while scans for other local
  // addresses go on. This comes after subnetAddresses, so a malformed localIp throws before
  // anything is stopped.
  if (auto running = _runners.find(localIp); running != _runners.end()) running->second->stop();
  auto runner = TaskRunner<Device>::create(_executor, std::move(tasks), _concurrency);
  // Keeps a share of the runner under localIp so that the next call can find it and stop it.
  _runners[localIp] = runner;
  return withoutEmpty(std::move(runner));
}

// These runners are not entered in _runners, so a later getStream or favourite scan does not stop
// them.
platform::AsyncStream<Device> HttpScanDiscoveryService::getFavoriteStream(
    std::vector<HttpFavoriteTarget> targets, bool https) {
  std::deque<TaskRunner<Device>::Task> tasks;
  for (HttpFavoriteTarget& target : targets) {
    tasks.push_back([this, target = std::move(target), https] {
      return doRequest(target.ip, target.ports, https);
    });
  }
  return withoutEmpty(TaskRunner<Device>::create(_executor, std::move(tasks), _concurrency));
}

}  // namespace zt::common::discovery
