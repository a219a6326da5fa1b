/*
 * Finds other devices by UDP multicast and makes this one known to them. startListener loops over
 * passes: each takes a fresh copy of the settings, binds its sockets and spawns coroutines for
 * receiving, for watching the interfaces and for announcing. Receivers and watcher share a Pass
 * object with the loop, which sleeps on the timer in it until the watcher or restartListener ends
 * the pass. A datagram goes from receive through handleDatagram to the output stream and, if it
 * asks for it, to answerAnnouncement. Announcements and answers by datagram use short-lived
 * sockets of their own.
 */
#include "common/src/task/discovery/multicast_service.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "common/model/api_route.h"
#include "common/model/dto/avatar_keys.h"
#include "common/model/dto/multicast_dto.h"
#include "common/model/dto/register_dto.h"
#include "common/model/peer_limits.h"
#include "common/model/protocol_version.h"
#include "common/util/logger.h"
#include "common/util/text_form.h"
#include "platform/async/sleep.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::common::discovery {

namespace {

using asio::ip::udp;
using platform::json::Json;

const Logger kLog("Zentrove.Discovery.Multicast");

// A datagram is one JSON object of a few hundred bytes; anything larger is not ours.
constexpr std::size_t kMaxDatagram = 64 * 1024;

std::string describeSocket(const NetworkInterface& interface, const std::string& group,
                           std::optional<int> port) {
  return "(ip: " + listText(interface.addresses) + ", group: " + group +
         ", port: " + (port ? std::to_string(*port) : std::string("null")) + ")";
}

std::optional<asio::ip::address_v4> firstV4(const NetworkInterface& interface) {
  for (const std::string& address : interface.addresses) {
    boost::system::error_code error;
    auto parsed = asio::ip::make_address(address, error);
    if (!error && parsed.is_v4()) return parsed.to_v4();
  }
  return std::nullopt;
}

std::string describeError(const std::exception_ptr& error) {
  return describeException(error);
}

// Bytes that are not valid UTF-8, in an alias for instance, become the replacement character; with
// the default handler dump would throw and nothing would be sent.
std::string jsonText(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// State of one round of listening. Loop, watcher and receivers hold it by shared_ptr, so it lives
// until the last of them has returned.
struct MulticastService::Pass {
  // Must stay above the two filters: members are initialised in the order they are declared, and
  // the filters are compiled from settings once s has been moved into it.
  SyncState settings;
  IpFilter blacklist;
  IpFilter whitelist;
  std::vector<NetworkInterface> listed;  // those the filters let through when the pass began
  bool complete = false;                 // every listed interface with a link was bound
  std::vector<MulticastSocket> sockets;
  platform::StreamSink<Device> out;
  // Used as a signal, not a clock: it is set never to expire, so the wait on it ends only when
  // end() cancels it.
  asio::steady_timer restart;
  bool restarted = false;

  Pass(asio::any_io_executor executor, SyncState s, platform::StreamSink<Device> sink)
      : settings(std::move(s)),
        blacklist(compileIpFilter(settings.networkBlacklist)),
        whitelist(compileIpFilter(settings.networkWhitelist)),
        out(std::move(sink)),
        restart(executor) {
    restart.expires_at(asio::steady_timer::time_point::max());
  }

  void end() {
    restarted = true;
    restart.cancel();
  }

  // Closing makes a pending receive finish with operation_aborted, which is how the receive
  // coroutines end. Errors are ignored so that one socket cannot keep the others open.
  void close() {
    for (auto& socket : sockets) {
      boost::system::error_code ignored;
      socket.socket->close(ignored);
    }
  }
};

MulticastService::MulticastService(asio::any_io_executor executor, SettingsSource settings,
                                   ClientSource clients, MulticastOptions options)
    : _executor(std::move(executor)),
      _settings(std::move(settings)),
      _clients(std::move(clients)),
      _options(std::move(options)),
      _retryWait(_options.firstRetry) {}

MulticastService::~MulticastService() {
  if (_pass) _pass->close();
}

std::vector<MulticastSocket> MulticastService::getSockets(const IpFilterText& blacklist,
                                                          const std::string& group,
                                                          const IpFilterText& whitelist,
                                                          std::optional<int> port) const {
  return bindSockets(getNetworkInterfaces(blacklist, whitelist, _options.interfaces), group, port);
}

std::vector<MulticastSocket> MulticastService::bindSockets(std::vector<NetworkInterface> interfaces,
                                                           const std::string& group,
                                                           std::optional<int> port) const {
  std::vector<MulticastSocket> sockets;
  for (NetworkInterface& interface : interfaces) {
    if (!interface.running) {
      kLog.info("Network interface " + interface.name + " " +
                describeSocket(interface, group, port) + " has no link yet");
      continue;
    }
    try {
      const std::optional<asio::ip::address_v4> local = firstV4(interface);
      if (!local) throw std::runtime_error("The interface has no IPv4 address");
      const asio::ip::address groupAddress = asio::ip::make_address(group);
      auto socket = std::make_shared<udp::socket>(_executor);
      socket->open(udp::v4());
      // Must be set before bind: the sockets of all interfaces bind the same port on the same
      // wildcard address, and without it the second bind would fail with the address in use.
      socket->set_option(asio::socket_base::reuse_address(true));
      // Without a port the system picks a free one, which is enough for sending.
      socket->bind(udp::endpoint(asio::ip::address_v4::any(), port.value_or(0)));
      socket->set_option(asio::ip::multicast::hops(1));
      socket->set_option(asio::ip::multicast::outbound_interface(*local));
#ifdef IP_MULTICAST_ALL
      const int off = 0;
      if (::setsockopt(socket->native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) !=
          0) {
        throw std::system_error(errno, std::generic_category(), "IP_MULTICAST_ALL");
      }
#endif
      socket->set_option(asio::ip::multicast::join_group(groupAddress.to_v4(), *local));
      // Moved last, because the handler below still needs the interface for its log line when a
      // step above throws.
      sockets.push_back(MulticastSocket{std::move(interface), std::move(socket)});
    } catch (...) {
      kLog.warning("Could not bind UDP multicast port " + describeSocket(interface, group, port),
                   describeError(std::current_exception()));
    }
  }
  return sockets;
}

// Both flags take the same value: true from sendAnnouncement, false from answerAnnouncement, so
// that an answer does not call for further answers.
Json MulticastService::multicastMessage(const SyncState& settings, bool announcement) const {
  const MulticastDto dto{
      .alias = settings.alias,
      .version = std::string(kProtocolVersion),
      .deviceModel = settings.deviceInfo.deviceModel,
      .deviceType = settings.deviceInfo.deviceType,
      .fingerprint = ownFingerprint(settings),
      .port = settings.port,
      .protocol = settings.protocol,
      .download = settings.download,
      .announcement = announcement,
      .announce = announcement,
  };
  Json message = platform::json::toJson(dto);
  // The avatar hash is added to the finished JSON, not through the DTO; handleDatagram likewise
  // reads it from the raw message.
  writeAvatarKeys(message, AvatarKeys{settings.avatarHash, std::nullopt});
  return message;
}

Json MulticastService::registerPayload(const SyncState& settings) const {
  const RegisterDto dto{
      .alias = settings.alias,
      .version = std::string(kProtocolVersion),
      .deviceModel = settings.deviceInfo.deviceModel,
      .deviceType = settings.deviceInfo.deviceType,
      .fingerprint = ownFingerprint(settings),
      .port = settings.port,
      .protocol = settings.protocol,
      .download = settings.download,
  };
  Json payload = platform::json::toJson(dto);
  writeAvatarKeys(payload, AvatarKeys{settings.avatarHash, std::nullopt});
  return payload;
}

asio::awaitable<void> MulticastService::startListener(platform::StreamSink<Device> out) {
  if (_listening) {
    kLog.info("Already listening to multicast");
    co_return;
  }
  _listening = true;
  while (out.isOpen()) {
    SyncState settings = _settings();
    auto pass = std::make_shared<Pass>(_executor, settings, out);
    // Without this flag a failed listing would count as complete: no interface with a link, no
    // sockets, and 0 equals 0. The watcher would then not retry after _retryWait.
    bool listed = true;
    try {
      pass->listed = getNetworkInterfaces(settings.networkBlacklist, settings.networkWhitelist,
                                          _options.interfaces);
    } catch (...) {
      listed = false;
      kLog.warning("Could not list network interfaces", describeError(std::current_exception()));
    }
    pass->sockets = bindSockets(pass->listed, settings.multicastGroup, settings.port);
    const auto withLink = std::count_if(pass->listed.begin(), pass->listed.end(),
                                        [](const NetworkInterface& i) { return i.running; });
    // With three interfaces listed and one of them without a link, two sockets make the pass
    // complete; one socket leaves it incomplete and lets watchInterfaces retry.
    pass->complete = listed && pass->sockets.size() == static_cast<std::size_t>(withLink);
    if (pass->complete) _retryWait = _options.firstRetry;
    asio::co_spawn(_executor, watchInterfaces(pass), asio::detached);
    for (const MulticastSocket& socket : pass->sockets) {
      asio::co_spawn(_executor, receive(pass, socket), asio::detached);
      kLog.info("Bind UDP multicast port " +
                describeSocket(socket.interface, settings.multicastGroup, settings.port));
    }
    asio::co_spawn(_executor, sendAnnouncement(), [](std::exception_ptr error) {
      if (error) kLog.warning("Announcement failed", describeError(error));
    });
    // Nothing suspends between here and the wait below. That matters because cancel only wakes a
    // wait already begun: an end() before it would be lost and the pass would not finish.
    _pass = pass;
    boost::system::error_code ignored;
    co_await pass->restart.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    _pass.reset();
    pass->close();
    co_await platform::sleepFor(_options.restartPause);
  }
}

// The restarted flag covers the moment after end() when the loop has not run yet and _pass is
// still set.
void MulticastService::restartListener() {
  if (!_pass || _pass->restarted) {
    throw std::logic_error("The multicast listener is restarting already");
  }
  _pass->end();
}

// Polls the interfaces until the pass ends. With the default options, passes that stay incomplete
// are retried after 1, 2, 4, 8, 16 and 32 seconds, then after 60, as 64 is cut to lastRetry. The
// service keeps this wait, because a new pass gets a new watcher.
asio::awaitable<void> MulticastService::watchInterfaces(std::shared_ptr<Pass> pass) {
  std::chrono::milliseconds waited{0};
  while (true) {
    co_await platform::sleepFor(_options.interfaceCheck);
    // restartListener may have ended the pass during the sleep. Going on would poll for a dead
    // pass and change _retryWait under the new one.
    if (pass->restarted) co_return;
    waited += _options.interfaceCheck;
    std::vector<NetworkInterface> now;
    try {
      for (NetworkInterface& candidate : _options.interfaces()) {
        if (!isNetworkIgnored(candidate.addresses, pass->blacklist, pass->whitelist))
          now.push_back(std::move(candidate));
      }
    } catch (...) {
      continue;  // the pass start logs a listing that keeps failing
    }
    // Compares element by element, in order, so the list above must be filtered by the same rules
    // as pass->listed; a lasting difference would restart the listener at each check.
    if (now != pass->listed) {
      kLog.info("Network interfaces changed, bind UDP multicast again");
      _retryWait = _options.firstRetry;
    } else if (!pass->complete && waited >= _retryWait) {
      kLog.info("Bind UDP multicast again after " + std::to_string(_retryWait.count()) + " ms");
      _retryWait = std::min(_retryWait * 2, _options.lastRetry);
    } else {
      continue;
    }
    pass->end();
    co_return;
  }
}

asio::awaitable<void> MulticastService::receive(std::shared_ptr<Pass> pass,
                                                MulticastSocket socket) {
  std::string buffer(kMaxDatagram, '\0');
  while (true) {
    udp::endpoint sender;
    boost::system::error_code error;
    const std::size_t size = co_await socket.socket->async_receive_from(
        asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, error));
    // The is_open test also catches a socket closed after a datagram had arrived but before this
    // coroutine ran again; that datagram is dropped.
    if (error == asio::error::operation_aborted || !socket.socket->is_open()) co_return;
    if (error) continue;  // a datagram lost on the way is no reason to stop listening
    handleDatagram(pass, buffer.substr(0, size), sender.address().to_string());
  }
}

// An exception from parsing or from a later step ends in the log here, so a bad datagram does not
// stop the receive loop.
void MulticastService::handleDatagram(const std::shared_ptr<Pass>& pass, const std::string& bytes,
                                      const std::string& sender) {
  try {
    const Json message = platform::json::parseJson(bytes);
    if (!message.is_object()) throw std::runtime_error("The datagram is not a JSON object");
    auto dto = platform::json::fromJson<MulticastDto>(message);
    acceptPeerDescription(dto);
    const SyncState& settings = pass->settings;
    // Multicast loops back to the sending host by default, so our own announcements arrive here
    // too.
    if (dto.fingerprint == ownFingerprint(settings)) return;
    Device device = toDevice(dto, sender, settings.port, ownHttps(settings))
                        .withAvatarHash(readAvatarKeys(message).avatarHash);
    pass->out.add(device);
    if (dto.asksForAnswer() && settings.serverRunning) {
      // Runs on its own, so that a slow register request does not hold up the next datagram.
      asio::co_spawn(_executor, answerAnnouncement(std::move(device)), asio::detached);
    }
  } catch (...) {
    kLog.warning("Could not parse multicast message", describeError(std::current_exception()));
  }
}

// Settings are read anew, so they can be newer than those of the pass. The fallback datagram goes
// to the whole group, not just to the device that announced itself.
asio::awaitable<void> MulticastService::answerAnnouncement(Device device) {
  const SyncState settings = _settings();
  const std::string who = device.alias + " (" + device.ip.value_or("") +
                          ", model: " + device.deviceModel.value_or("null") + ")";
  bool answered = false;
  try {
    std::optional<std::string> pin;
    if (device.https && !device.fingerprint.empty()) pin = device.fingerprint;
    const std::shared_ptr<CustomHttpClient> client = _clients();
    discoveryCounters().registerRequests++;
    auto sending =
        client->post(target(ApiRoute::register_, device), registerPayload(settings), pin);
    co_await std::move(sending);
    answered = true;
  } catch (...) {
    kLog.fine("Register at " + who + " failed: " + describeError(std::current_exception()));
  }
  if (answered) {
    kLog.info("Respond to announcement of " + who + " via TCP");
    co_return;
  }
  const std::vector<MulticastSocket> sockets = getSockets(
      settings.networkBlacklist, settings.multicastGroup, settings.networkWhitelist, std::nullopt);
  sendToGroup(sockets, jsonText(multicastMessage(settings, false)), settings);
  for (const MulticastSocket& socket : sockets) {
    boost::system::error_code ignored;
    socket.socket->close(ignored);
  }
  kLog.info("Respond to announcement of " + who + " with UDP because TCP failed");
}

// The destination is the group at our own port, so peers listening on another port do not hear it.
// A failing socket is logged and the next one still gets its turn.
void MulticastService::sendToGroup(const std::vector<MulticastSocket>& sockets,
                                   const std::string& datagram, const SyncState& settings) const {
  for (const MulticastSocket& socket : sockets) {
    try {
      const udp::endpoint group(asio::ip::make_address(settings.multicastGroup),
                                static_cast<unsigned short>(settings.port));
      socket.socket->send_to(asio::buffer(datagram), group);
      discoveryCounters().datagramsSent++;
    } catch (...) {
      kLog.warning("Could not send multicast message", describeError(std::current_exception()));
    }
  }
}

// The waits add up: with 100, 500 and 2000 ms the datagrams leave about 100, 600 and 2600 ms after
// the start. Settings, sockets and text are taken once, before the first wait. The end of a pass
// does not stop an announcement under way.
asio::awaitable<void> MulticastService::sendAnnouncement() {
  const SyncState settings = _settings();
  const std::vector<MulticastSocket> sockets = getSockets(
      settings.networkBlacklist, settings.multicastGroup, settings.networkWhitelist, std::nullopt);
  const std::string datagram = jsonText(multicastMessage(settings, true));
  for (const auto wait : _options.announcementWaits) {
    co_await platform::sleepFor(wait);
    kLog.info("Announce via UDP");
    sendToGroup(sockets, datagram, settings);
  }
  for (const MulticastSocket& socket : sockets) {
    boost::system::error_code ignored;
    socket.socket->close(ignored);
  }
}

}  // namespace zt::common::discovery
