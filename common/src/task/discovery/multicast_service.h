#pragma once
// Multicast discovery of the multicast worker. The listener binds one UDP socket per allowed
// network interface on the multicast group at this device's HTTP port and reports every
// datagram of another device as a Device; a datagram that asks for answers is answered by a
// register request to its sender and, when that fails, by one datagram of our own. Every
// listening pass announces this device; restartListener ends the pass, and after a short
// pause the listener binds again with the settings current then.
//
// A pass also looks at the interfaces again every interfaceCheck: when one came up or went
// away, changed its addresses or got its link, the pass ends and the listener binds again at
// once (and so announces); when one could not be bound, it tries again after a wait that
// doubles from firstRetry up to lastRetry. An interface that is up without a link is not
// bound until it has one: what is sent through it is lost.
//
// Every socket names its outgoing interface and, on Linux, hears only the groups it joined
// itself (IP_MULTICAST_ALL off): without that, each socket bound to the port would also hear
// the datagrams arriving on every other interface, and each peer would be reported (and
// answered) once per interface.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/model/device.h"
#include "common/src/task/discovery/discovery_settings.h"
#include "common/util/network_interfaces.h"
#include "platform/async/async_stream.h"
#include "platform/json/codec.h"

namespace zt::common::discovery {

namespace asio = boost::asio;

struct MulticastSocket {
  NetworkInterface interface;
  std::shared_ptr<asio::ip::udp::socket> socket;
};

struct MulticastOptions {
  NetworkInterfaceSource interfaces = listNetworkInterfaces;
  std::chrono::milliseconds restartPause{500};
  std::vector<std::chrono::milliseconds> announcementWaits{std::chrono::milliseconds(100),
                                                           std::chrono::milliseconds(500),
                                                           std::chrono::milliseconds(2000)};
  std::chrono::milliseconds interfaceCheck{1000};
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds lastRetry{60000};
};

// Lives on one loop; destroy it only after that loop has shut down.
class MulticastService {
 public:
  MulticastService(asio::any_io_executor executor, SettingsSource settings, ClientSource clients,
                   MulticastOptions options = {});
  ~MulticastService();

  MulticastService(const MulticastService&) = delete;
  MulticastService& operator=(const MulticastService&) = delete;

  // Runs for the life of the worker, handing every heard device to out. A second call logs
  // "Already listening to multicast" and returns at once.
  asio::awaitable<void> startListener(platform::StreamSink<Device> out);
  // Three datagrams with both announcement flags, after 100, 500 and 2000 ms.
  asio::awaitable<void> sendAnnouncement();
  // Ends the current pass. Throws std::logic_error while the listener is between passes.
  void restartListener();

  // One socket per interface that passes the filters, has a link and could be bound; failures
  // are logged.
  std::vector<MulticastSocket> getSockets(const IpFilterText& blacklist, const std::string& group,
                                          const IpFilterText& whitelist,
                                          std::optional<int> port) const;

  // This device's datagram and register payload as JSON.
  platform::json::Json multicastMessage(const SyncState& settings, bool announcement) const;
  platform::json::Json registerPayload(const SyncState& settings) const;

 private:
  struct Pass;

  std::vector<MulticastSocket> bindSockets(std::vector<NetworkInterface> interfaces,
                                           const std::string& group, std::optional<int> port) const;
  asio::awaitable<void> watchInterfaces(std::shared_ptr<Pass> pass);
  asio::awaitable<void> receive(std::shared_ptr<Pass> pass, MulticastSocket socket);
  void handleDatagram(const std::shared_ptr<Pass>& pass, const std::string& bytes,
                      const std::string& sender);
  asio::awaitable<void> answerAnnouncement(Device device);
  void sendToGroup(const std::vector<MulticastSocket>& sockets, const std::string& datagram,
                   const SyncState& settings) const;

  asio::any_io_executor _executor;
  SettingsSource _settings;
  ClientSource _clients;
  MulticastOptions _options;
  bool _listening = false;
  std::shared_ptr<Pass> _pass;  // absent between passes
  std::chrono::milliseconds _retryWait;
};

}  // namespace zt::common::discovery
