#pragma once
// SignalingService keeps the configured signaling and STUN servers and the open connection of
// each server. SetupSignalingConnection opens one connection per server through the native
// core, each with a key pair of its own; the peers a server lists are signaling devices of the
// nearby-device list until they leave or the connection ends, and its offers go to the offer
// handler. Nothing reconnects: a server whose connection ended stays without one.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core_api/native_core_api.h"
#include "app/core_api/native_handles.h"
#include "common/model/device.h"
#include "core/model/signaling_records.h"
#include "platform/json/codec.h"
#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

struct SignalingState {
  std::vector<std::string> signalingServers;
  std::vector<std::string> stunServers;
  // Signaling server URL -> its open connection.
  std::map<std::string, TlSignalingConnection> connections;

  // Connections compare by handle.
  bool operator==(const SignalingState& other) const;
};

// The state's mapper: JSON keys "signalingServers", "stunServers", "connections" (server ->
// handle number), its hash and debug text. A connection is a live native handle, so JSON that
// names one cannot be read back; the state is never stored.
struct SignalingStateMapper {
  static platform::json::Json encode(const SignalingState& state);
  // Throws platform::json::MappingError.
  static SignalingState decode(const platform::json::Json& value);
  static std::size_t hash(const SignalingState& state);
  static std::string text(const SignalingState& state);
};

// The build's defaults (empty unless the build names a server, so no test build reaches a
// public host).
std::vector<std::string> defaultSignalingServers();
std::vector<std::string> defaultStunServers();

class SignalingService : public platform::state::Notifier<SignalingState> {
 public:
  SignalingService(std::vector<std::string> signalingServers, std::vector<std::string> stunServers);
};

std::unique_ptr<SignalingService> makeSignalingService(platform::state::Ref& ref);
inline const platform::state::NotifierProvider<SignalingService> signalingProvider{
    makeSignalingService};

// The native core the connections go through; tests give their own.
NativeCoreApi* programNativeCoreApi(platform::state::Ref& ref);
inline const platform::state::Provider<NativeCoreApi*> signalingCoreApiProvider{
    programNativeCoreApi};

// Takes one offer of files from a peer, with the private key of the connection it came on; the
// next message of its server waits until it is done, and a throw ends that server's connection.
using SignalingOfferHandler = std::function<asio::awaitable<void>(
    std::string signalingServer, std::vector<std::string> stunServers,
    TlSignalingConnection connection, std::string privateKey, core::WsServerSdpMessage offer)>;
// Gives each offer to a WebRTCReceiveService of its own (app/provider/network/webrtc).
SignalingOfferHandler receiveOfferHandler(platform::state::Ref& ref);
inline const platform::state::Provider<SignalingOfferHandler> signalingOfferHandlerProvider{
    receiveOfferHandler};

// A server may list this many peers at once; more are not registered.
inline constexpr std::size_t kMaxSignalingDevicesPerServer = 256;
// LAN devices are filed under certificate fingerprints (64 hex digits); a signaling token of
// that shape could stand in for one, so it is refused.
bool isLanFingerprintShaped(std::string_view token);

std::optional<core::SignalingDeviceType> toNativeDeviceType(common::DeviceType deviceType);
// The device for a peer listed by `signalingServer`; its token is its fingerprint.
common::Device clientInfoToDevice(const core::ClientInfo& clientInfo,
                                  const std::string& signalingServer);

// Starts one connection per configured server, in order, without waiting for any.
class SetupSignalingConnection : public platform::state::Action<SignalingService> {
 public:
  SetupSignalingConnection() = default;
  SignalingState reduce();
};

// Runs the connection of one server for as long as it lasts; when it ends or fails the
// connection and the devices it listed are removed.
class ConnectSignalingServerAction : public platform::state::GlobalAction {
 public:
  explicit ConnectSignalingServerAction(std::string signalingServer)
      : _signalingServer(std::move(signalingServer)) {}
  asio::awaitable<void> reduce();

 private:
  std::string _signalingServer;
};

class SetConnectionAction : public platform::state::Action<SignalingService> {
 public:
  SetConnectionAction(std::string signalingServer, TlSignalingConnection connection)
      : _signalingServer(std::move(signalingServer)), _connection(std::move(connection)) {}
  SignalingState reduce();

 private:
  std::string _signalingServer;
  TlSignalingConnection _connection;
};

class RemoveConnectionAction : public platform::state::Action<SignalingService> {
 public:
  explicit RemoveConnectionAction(std::string signalingServer)
      : _signalingServer(std::move(signalingServer)) {}
  SignalingState reduce();

 private:
  std::string _signalingServer;
};

}  // namespace zt::app

template <>
struct zt::platform::json::Codec<zt::app::SignalingState> {
  static Json write(const zt::app::SignalingState& state) {
    return zt::app::SignalingStateMapper::encode(state);
  }
  static zt::app::SignalingState read(const Json& value) {
    return zt::app::SignalingStateMapper::decode(value);
  }
  static std::size_t hash(const zt::app::SignalingState& state) {
    return zt::app::SignalingStateMapper::hash(state);
  }
  static std::string text(const zt::app::SignalingState& state) {
    return zt::app::SignalingStateMapper::text(state);
  }
};
