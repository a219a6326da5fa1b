/*
 * Builds one-line texts for the records exchanged with the native core. Larger records are put
 * together from the texts of their parts, so a join message calls the ClientInfo form, which in
 * turn calls the helpers for ids and optional values. Strings go in as they are, without quotes or
 * escapes, so the result is for reading and not for parsing back.
 */
#include "app/core_api/native_record_text.h"

#include <optional>
#include <type_traits>
#include <variant>

namespace zt::app {
namespace {

// The UI program does not link the core's code: its own lower-case hyphenated form.
std::string uuidText(const core::Uuid& id) {
  // Each byte becomes two digits, high half first: 0xA3 gives "a3".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The hyphens go before bytes 4, 6, 8 and 10, which splits 16 bytes into groups of 8, 4, 4, 4
    // and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0xF];
  }
  return out;
}

// An empty string stays empty; only an absent one reads "null".
std::string orNull(const std::optional<std::string>& value) {
  return value ? *value : "null";
}

// T lives in zt::core, so the overload is found through the declarations in the header included
// above. A toString added inside this unnamed namespace would hide them.
template <typename T>
std::string optionalText(const std::optional<T>& value) {
  return value ? toString(*value) : "null";
}

std::string listText(const std::vector<core::ClientInfo>& items) {
  // No items give "[]", two give "[a, b]".
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += toString(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string toString(core::SignalingDeviceType type) {
  // Looked up by enumerator value, so the order must follow the enum, and a new name also needs
  // the bound 5 raised. Value 1 gives "DeviceType.desktop", value 7 "DeviceType.unknown".
  static constexpr const char* kNames[] = {"mobile", "desktop", "web", "headless", "server"};
  const auto index = static_cast<std::size_t>(type);
  return std::string("DeviceType.") + (index < 5 ? kNames[index] : "unknown");
}

std::string toString(const core::ClientInfo& info) {
  return "ClientInfo(id: " + uuidText(info.id) + ", alias: " + info.alias +
         ", version: " + info.version + ", deviceModel: " + orNull(info.deviceModel) +
         ", deviceType: " + optionalText(info.deviceType) + ", token: " + info.token + ")";
}

std::string toString(const core::ProposingClientInfo& info) {
  return "ProposingClientInfo(alias: " + info.alias + ", version: " + info.version +
         ", deviceModel: " + orNull(info.deviceModel) +
         ", deviceType: " + optionalText(info.deviceType) + ")";
}

std::string toString(const core::WsServerSdpMessage& message) {
  return "WsServerSdpMessage(peer: " + toString(message.peer) +
         ", sessionId: " + message.sessionId + ", sdp: " + message.sdp + ")";
}

std::string toString(const core::WsServerMessage& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, core::WsServerHello>) {
          return "WsServerMessage.hello(client: " + toString(m.client) +
                 ", peers: " + listText(m.peers) + ")";
        } else if constexpr (std::is_same_v<M, core::WsServerJoin>) {
          return "WsServerMessage.join(peer: " + toString(m.peer) + ")";
        } else if constexpr (std::is_same_v<M, core::WsServerUpdate>) {
          return "WsServerMessage.update(peer: " + toString(m.peer) + ")";
        } else if constexpr (std::is_same_v<M, core::WsServerLeft>) {
          return "WsServerMessage.left(peerId: " + uuidText(m.peerId) + ")";
        } else if constexpr (std::is_same_v<M, core::WsServerOffer>) {
          return "WsServerMessage.offer(field0: " + toString(m.message) + ")";
        } else if constexpr (std::is_same_v<M, core::WsServerAnswer>) {
          return "WsServerMessage.answer(field0: " + toString(m.message) + ")";
        } else {
          // Takes whatever alternative is not named above. A new one without a code member stops
          // the build here, which shows that it needs its own branch.
          return "WsServerMessage.error(code: " + std::to_string(m.code) + ")";
        }
      },
      message);
}

std::string toString(const core::RTCStatus& status) {
  static constexpr const char* kNames[] = {"sdpExchanged",    "connected", "pinRequired",
                                           "tooManyAttempts", "declined",  "sending",
                                           "finished",        "error"};
  const auto index = static_cast<std::size_t>(status.kind);
  // Handled before the table because this kind carries a text. The others end in empty brackets,
  // so value 1 gives "RTCStatus.connected()".
  if (status.kind == core::RTCStatus::Kind::Error) {
    return "RTCStatus.error(field0: " + status.error + ")";
  }
  return std::string("RTCStatus.") + (index < 8 ? kNames[index] : "unknown") + "()";
}

std::string toString(const core::RTCFileMetadata& metadata) {
  return "RTCFileMetadata(modified: " + orNull(metadata.modified) +
         ", accessed: " + orNull(metadata.accessed) + ")";
}

std::string toString(const core::RTCFileDto& file) {
  // Absent metadata reads "null", while metadata with both times absent reads
  // "RTCFileMetadata(modified: null, accessed: null)".
  return "RTCFileDto(id: " + file.id + ", fileName: " + file.fileName +
         ", size: " + std::to_string(file.size) + ", fileType: " + file.fileType +
         ", sha256: " + orNull(file.sha256) + ", preview: " + orNull(file.preview) +
         ", metadata: " + optionalText(file.metadata) + ")";
}

std::string toString(const core::KeyPair& pair) {
  return "KeyPair(privateKey: <hidden>, publicKey: " + pair.publicKey + ")";
}

}  // namespace zt::app
