#pragma once
// Records of the signaling protocol as the native core and the UI program exchange them: the
// peers the server lists, this device's own description and the relayed offers and answers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zt::core {

// A UUID's 16 bytes in the order of its text form.
using Uuid = std::array<std::uint8_t, 16>;

enum class SignalingDeviceType : std::int32_t {
  Mobile = 0,
  Desktop = 1,
  Web = 2,
  Headless = 3,
  Server = 4
};

struct ClientInfo {
  Uuid id{};
  std::string alias;
  std::string version;
  std::optional<std::string> deviceModel;
  std::optional<SignalingDeviceType> deviceType;
  std::string token;
  bool operator==(const ClientInfo&) const = default;
};

struct ProposingClientInfo {
  std::string alias;
  std::string version;
  std::optional<std::string> deviceModel;
  std::optional<SignalingDeviceType> deviceType;
  bool operator==(const ProposingClientInfo&) const = default;
};

struct AnnouncedClientInfo {
  std::string alias;
  std::string version;
  std::optional<std::string> deviceModel;
  std::optional<SignalingDeviceType> deviceType;
  std::string token;
  bool operator==(const AnnouncedClientInfo&) const = default;
};

struct WsServerSdpMessage {
  ClientInfo peer;
  std::string sessionId;
  std::string sdp;
  bool operator==(const WsServerSdpMessage&) const = default;
};

// The messages of the server, in the order of their wire indexes.
struct WsServerHello {
  ClientInfo client;
  std::vector<ClientInfo> peers;
  bool operator==(const WsServerHello&) const = default;
};
struct WsServerJoin {
  ClientInfo peer;
  bool operator==(const WsServerJoin&) const = default;
};
struct WsServerUpdate {
  ClientInfo peer;
  bool operator==(const WsServerUpdate&) const = default;
};
struct WsServerLeft {
  Uuid peerId{};
  bool operator==(const WsServerLeft&) const = default;
};
struct WsServerOffer {
  WsServerSdpMessage message;
  bool operator==(const WsServerOffer&) const = default;
};
struct WsServerAnswer {
  WsServerSdpMessage message;
  bool operator==(const WsServerAnswer&) const = default;
};
struct WsServerError {
  std::uint16_t code = 0;
  bool operator==(const WsServerError&) const = default;
};

using WsServerMessage = std::variant<WsServerHello, WsServerJoin, WsServerUpdate, WsServerLeft,
                                     WsServerOffer, WsServerAnswer, WsServerError>;

// This device's own offer or answer, for the peer `target`.
struct WsClientSdpMessage {
  std::string sessionId;
  Uuid target{};
  std::string sdp;
  bool operator==(const WsClientSdpMessage&) const = default;
};

struct WsClientUpdate {
  AnnouncedClientInfo info;
  bool operator==(const WsClientUpdate&) const = default;
};
struct WsClientOffer {
  WsClientSdpMessage message;
  bool operator==(const WsClientOffer&) const = default;
};
struct WsClientAnswer {
  WsClientSdpMessage message;
  bool operator==(const WsClientAnswer&) const = default;
};

using WsClientMessage = std::variant<WsClientUpdate, WsClientOffer, WsClientAnswer>;

}  // namespace zt::core
