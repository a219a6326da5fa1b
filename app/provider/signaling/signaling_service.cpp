/*
 * Holds the connections to the signaling servers and turns what each server reports into
 * registered devices. makeSignalingService() chooses the server lists and SetupSignalingConnection
 * starts one ConnectSignalingServerAction for each signaling server, which then runs until its
 * message stream ends or fails. The core delivers the connection through a callback; it is posted
 * to the home loop, where SetConnectionAction files it under the server's name, and
 * RemoveConnectionAction takes it out at the end. ServerPeers remembers which devices came from
 * that connection, and offers go to the handler from signalingOfferHandlerProvider together with
 * the connection.
 */
#include "app/provider/signaling/signaling_service.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <set>
#include <variant>

#include "app/core_api/native_core.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/settings/settings_provider.h"
#include "common/model/protocol_version.h"
#include "common/util/logger.h"
#include "platform/json/mapper.h"
#include "platform/state/container.h"

#ifndef ZT_DEFAULT_SIGNALING_SERVER
// The build can define this name, or the STUN one below, to supply a default of its own.
#define ZT_DEFAULT_SIGNALING_SERVER ""
#endif
#ifndef ZT_DEFAULT_STUN_SERVER
#define ZT_DEFAULT_STUN_SERVER ""
#endif

namespace zt::app {
namespace {

namespace state = platform::state;

const common::Logger kLog("Zentrove.Signaling");

// An empty text gives an empty list, not a list with one empty entry, which
// SetupSignalingConnection would try to connect to.
std::vector<std::string> oneOrNone(std::string_view url) {
  if (url.empty()) return {};
  return {std::string(url)};
}

// Writes the 16 bytes in the usual 8-4-4-4-12 form, with a hyphen before bytes 4, 6, 8 and 10.
// Each byte gives its high half first: 0x3f becomes "3f". Registering and unregistering both use
// this text, so it has to be the same for the same id.
std::string uuidText(const core::Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[id[i] >> 4];
    text += kHex[id[i] & 0x0f];
  }
  return text;
}

// The peers one server listed, so they can be refused past the cap and removed at the end.
class ServerPeers {
 public:
  ServerPeers(state::Container& container, std::string server)
      : _container(container), _server(std::move(server)) {}

  // Serves the hello list, joins and updates alike. A known id is registered again even when the
  // list is full, as it takes no new place; only an unknown one is measured against the cap.
  void add(const core::ClientInfo& peer) {
    const std::string id = uuidText(peer.id);
    // clientInfoToDevice() uses the token as the device's fingerprint, so a token in LAN form
    // could be confused with a device found on the local network. The check comes before the id is
    // recorded or counted.
    if (isLanFingerprintShaped(peer.token)) {
      kLog.warning("Refused signaling peer " + id + " of " + _server +
                   ": its token has the shape of a LAN fingerprint");
      return;
    }
    if (_ids.contains(id)) {
      // Its token (the key it is filed under) may have changed: drop the old entry first.
      _container.dispatch(nearbyDevicesProvider, UnregisterSignalingDeviceAction(id));
    } else if (_ids.size() >= kMaxSignalingDevicesPerServer) {
      // Logged once; the rest are counted and reported when the connection ends.
      if (_ignored++ == 0) {
        kLog.warning("Ignored signaling peer " + id + ": " + _server + " already lists " +
                     std::to_string(kMaxSignalingDevicesPerServer) + " (further ones are counted)");
      }
      return;
    }
    _ids.insert(id);
    _container.dispatch(nearbyDevicesProvider,
                        RegisterSignalingDeviceAction(clientInfoToDevice(peer, _server)));
  }

  void remove(const core::Uuid& peerId) {
    const std::string id = uuidText(peerId);
    // Frees a place under the cap for a later peer. For a peer that was refused the set has
    // nothing to erase, and the unregister action is still dispatched with its id.
    _ids.erase(id);
    _container.dispatch(nearbyDevicesProvider, UnregisterSignalingDeviceAction(id));
  }

  void removeAll() {
    for (const std::string& id : _ids) {
      _container.dispatch(nearbyDevicesProvider, UnregisterSignalingDeviceAction(id));
    }
    _ids.clear();
    // A single ignored peer was already named by the warning in add(). With three, that warning
    // named the first and this one gives the total of three.
    if (_ignored > 1) {
      kLog.warning("Ignored " + std::to_string(_ignored) + " signaling peers of " + _server +
                   " beyond " + std::to_string(kMaxSignalingDevicesPerServer));
    }
    _ignored = 0;
  }

 private:
  state::Container& _container;
  std::string _server;
  // The ids registered through this connection; the size is what add() compares with the cap.
  std::set<std::string> _ids;
  std::size_t _ignored = 0;  // peers refused past the cap on this connection
};

}  // namespace

bool SignalingState::operator==(const SignalingState& other) const {
  if (signalingServers != other.signalingServers || stunServers != other.stunServers ||
      connections.size() != other.connections.size()) {
    return false;
  }
  // The sizes were found equal above, so b cannot run past its end while a drives the loop.
  // Connections count as equal when server name and handle number agree.
  for (auto a = connections.begin(), b = other.connections.begin(); a != connections.end();
       ++a, ++b) {
    if (a->first != b->first || a->second.handle().number() != b->second.handle().number()) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> defaultSignalingServers() {
  return oneOrNone(ZT_DEFAULT_SIGNALING_SERVER);
}

std::vector<std::string> defaultStunServers() {
  return oneOrNone(ZT_DEFAULT_STUN_SERVER);
}

SignalingService::SignalingService(std::vector<std::string> signalingServers,
                                   std::vector<std::string> stunServers)
    : Notifier(SignalingState{std::move(signalingServers), std::move(stunServers), {}}) {}

// A connection is written as its handle number, which tells connections apart in the output but is
// not enough to open one again; decode() therefore refuses them.
platform::json::Json SignalingStateMapper::encode(const SignalingState& state) {
  platform::json::Json connections = platform::json::Json::object();
  for (const auto& [server, connection] : state.connections) {
    connections[server] = connection.handle().number();
  }
  platform::json::Json out = platform::json::Json::object();
  out["signalingServers"] = platform::json::toJson(state.signalingServers);
  out["stunServers"] = platform::json::toJson(state.stunServers);
  out["connections"] = std::move(connections);
  return out;
}

SignalingState SignalingStateMapper::decode(const platform::json::Json& value) {
  if (!value.is_object()) throw platform::json::MappingError("expected a JSON object");
  SignalingState state;
  // An absent key and a null are the same error, and the message names the key. An empty list is
  // accepted.
  const auto list = [&value](const char* key) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) {
      throw platform::json::MappingError(std::string("missing value at ") + key);
    }
    return platform::json::fromJson<std::vector<std::string>>(*it);
  };
  state.signalingServers = list("signalingServers");
  state.stunServers = list("stunServers");
  // Absent, null and {} all give a state without connections. Anything else throws, an empty array
  // included, so a state encoded with an open connection does not decode.
  const auto connections = value.find("connections");
  if (connections != value.end() && !connections->is_null() &&
      !(connections->is_object() && connections->empty())) {
    throw platform::json::MappingError("a signaling connection cannot be read from JSON");
  }
  return state;
}

// Uses the same parts as operator==, so equal states get equal hashes; a field added to one has to
// be added to the other.
std::size_t SignalingStateMapper::hash(const SignalingState& state) {
  std::size_t h = platform::json::hashOf(state.signalingServers);
  // The shifted copies of h make the result depend on the order in which the parts are mixed in.
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(platform::json::hashOf(state.stunServers));
  for (const auto& [server, connection] : state.connections) {
    mix(std::hash<std::string>{}(server));
    mix(std::hash<std::uint64_t>{}(connection.handle().number()));
  }
  return h;
}

std::string SignalingStateMapper::text(const SignalingState& state) {
  std::string connections;
  for (const auto& [server, connection] : state.connections) {
    // The separator goes before each entry except the first, giving "a: TlSignalingConnection(1),
    // b: TlSignalingConnection(2)" for two servers.
    if (!connections.empty()) connections += ", ";
    connections +=
        server + ": TlSignalingConnection(" + std::to_string(connection.handle().number()) + ")";
  }
  return "SignalingState(signalingServers: " + platform::json::toString(state.signalingServers) +
         ", stunServers: " + platform::json::toString(state.stunServers) + ", connections: {" +
         connections + "})";
}

// A stored list wins even when it is empty, which means no server; the defaults apply only when
// nothing is stored. The two lists are decided independently, so a stored signaling list can go
// with the default STUN list.
std::unique_ptr<SignalingService> makeSignalingService(state::Ref& ref) {
  const StoredSettings& settings = ref.read(persistenceProvider).get().settings();
  auto servers = settings.getSignalingServers();
  auto stun = settings.getStunServers();
  return std::make_unique<SignalingService>(servers ? *servers : defaultSignalingServers(),
                                            stun ? *stun : defaultStunServers());
}

// The core is one instance for the whole program, so the Ref is not needed and the caller does not
// own the pointer.
NativeCoreApi* programNativeCoreApi(state::Ref&) {
  return &NativeCore::instance().api();
}

// Exactly 64 characters, each a hexadecimal digit in either case; 63 digits or a single hyphen
// make it false.
bool isLanFingerprintShaped(std::string_view token) {
  if (token.size() != 64) return false;
  for (const char c : token) {
    // The cast is needed because std::isxdigit is undefined for negative values, which a plain
    // char above 0x7f can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<core::SignalingDeviceType> toNativeDeviceType(common::DeviceType deviceType) {
  switch (deviceType) {
    case common::DeviceType::mobile:
      return core::SignalingDeviceType::Mobile;
    case common::DeviceType::desktop:
      return core::SignalingDeviceType::Desktop;
    case common::DeviceType::web:
      return core::SignalingDeviceType::Web;
    case common::DeviceType::headless:
      return core::SignalingDeviceType::Headless;
    case common::DeviceType::server:
      return core::SignalingDeviceType::Server;
  }
  // Reached only for a value outside the named ones. Without a default branch in the switch,
  // compilers can warn when an enumerator is added and not handled.
  return std::nullopt;
}

common::Device clientInfoToDevice(const core::ClientInfo& clientInfo,
                                  const std::string& signalingServer) {
  common::Device device;
  device.signalingId = uuidText(clientInfo.id);
  device.ip = std::nullopt;
  // A signaling peer has no address to connect to, so ip is empty and the port is -1. It is
  // identified by signalingId and by the server named in discoveryMethods.
  device.port = -1;
  device.https = false;
  device.download = false;
  device.version = clientInfo.version;
  device.alias = clientInfo.alias;
  device.deviceModel = clientInfo.deviceModel;
  device.fingerprint = clientInfo.token;
  // Set before the switch, so a peer that sends no type counts as a desktop.
  device.deviceType = common::DeviceType::desktop;
  if (clientInfo.deviceType) {
    switch (*clientInfo.deviceType) {
      case core::SignalingDeviceType::Mobile:
        device.deviceType = common::DeviceType::mobile;
        break;
      case core::SignalingDeviceType::Desktop:
        device.deviceType = common::DeviceType::desktop;
        break;
      case core::SignalingDeviceType::Web:
        device.deviceType = common::DeviceType::web;
        break;
      case core::SignalingDeviceType::Headless:
        device.deviceType = common::DeviceType::headless;
        break;
      case core::SignalingDeviceType::Server:
        device.deviceType = common::DeviceType::server;
        break;
    }
  }
  device.discoveryMethods = {common::SignalingDiscovery{signalingServer}};
  return device;
}

SignalingState SetupSignalingConnection::reduce() {
  for (const std::string& server : state().signalingServers) {
    // Nobody waits for it: its failure goes to the container's error handler.
    ref().dispatchDetached(ConnectSignalingServerAction(server));
  }
  // The state is returned unchanged: the connections appear later, one by one, through
  // SetConnectionAction.
  return state();
}

SignalingState SetConnectionAction::reduce() {
  SignalingState next = state();
  // Replaces a connection already filed under this server, so the map holds at most one for each
  // name.
  next.connections.insert_or_assign(_signalingServer, _connection);
  return next;
}

SignalingState RemoveConnectionAction::reduce() {
  SignalingState next = state();
  // Erasing a name that is not there does nothing, which is the case when connecting failed before
  // a connection was handed over.
  next.connections.erase(_signalingServer);
  return next;
}

asio::awaitable<void> ConnectSignalingServerAction::reduce() {
  state::Container& container = ref();
  const std::string server = _signalingServer;
  // Alias and device data are copied before the first wait, and the server is told these values;
  // this action sends no later change of them.
  const std::string alias = container.read(settingsProvider).alias;
  const DeviceInfoResult device = container.read(deviceInfoProvider);
  NativeCoreApi& api = *container.read(signalingCoreApiProvider);

  // Each connection gets a new key pair. It stays in this coroutine for the whole loop, because
  // the private key is needed again for every offer.
  auto generating = api.cryptoGenerateKeyPair();
  const core::KeyPair pair = co_await std::move(generating);
  core::ProposingClientInfo info{alias, std::string(common::kProtocolVersion), device.deviceModel,
                                 toNativeDeviceType(device.deviceType)};

  // The core hands the connection over on a thread of its own: it is stored on this loop,
  // before the first message (which the core sends only after the callback returned).
  const auto executor = co_await asio::this_coro::executor;
  // Shared between this coroutine and the callback, which may run or be destroyed independently of
  // it. The optional stays empty until the posted lambda has run.
  auto handedOver = std::make_shared<std::optional<TlSignalingConnection>>();
  state::Container* home = &container;
  ConnectionCallback onConnection = [executor, home, server,
                                     handedOver](TlSignalingConnection connection) {
    // Both the assignment and the dispatch happen on the home loop, where the offer branch below
    // reads *handedOver, so no lock is needed.
    asio::post(executor, [home, server, handedOver, connection] {
      *handedOver = connection;
      home->dispatch(signalingProvider, SetConnectionAction(server, connection));
    });
  };
  auto messages = api.webrtcConnect(server, std::move(info), pair.privateKey, onConnection);

  ServerPeers peers(container, server);
  // Keeps an exception until the cleanup is done, so that the peers and the connection are removed
  // the same way after a normal end and after a failure. It is rethrown as the last step.
  std::exception_ptr failure;
  try {
    // An empty result from next() is the normal end of the stream and leaves the loop without a
    // failure.
    while (auto message = co_await messages.next()) {
      if (const auto* hello = std::get_if<core::WsServerHello>(&*message)) {
        for (const core::ClientInfo& peer : hello->peers) peers.add(peer);
      } else if (const auto* join = std::get_if<core::WsServerJoin>(&*message)) {
        peers.add(join->peer);
      } else if (const auto* update = std::get_if<core::WsServerUpdate>(&*message)) {
        peers.add(update->peer);
      } else if (const auto* left = std::get_if<core::WsServerLeft>(&*message)) {
        peers.remove(left->peerId);
      } else if (const auto* offer = std::get_if<core::WsServerOffer>(&*message)) {
        // The handler needs the connection itself. Without one the exception goes to the catch
        // below and ends this server's loop.
        if (!*handedOver) throw std::runtime_error("An offer came before the connection");
        SignalingOfferHandler handler = container.read(signalingOfferHandlerProvider);
        // The STUN servers are read for each offer, so the handler gets the current list. Its
        // coroutine is awaited here, so the next message is read only after it has finished.
        auto taking = handler(server, container.read(signalingProvider).stunServers, **handedOver,
                              pair.privateKey, offer->message);
        co_await std::move(taking);
      }
      // ANSWER and ERROR change nothing here.
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The server no longer vouches for its peers: they go with the connection.
  peers.removeAll();
  container.dispatch(signalingProvider, RemoveConnectionAction(server));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zt::app
