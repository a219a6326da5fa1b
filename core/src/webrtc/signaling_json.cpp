/*
 * Translates between the signaling server's JSON messages and the program's own types. Incoming
 * text is parsed under limits, told apart by its "type" member and read field by field; the first
 * thing that does not fit throws a CoreError naming the field or value. Outgoing messages are
 * built as text by hand, which fixes the order of their members. UUID conversion serves both
 * directions, and a separate form of the client info is meant for logs.
 */
#include "core/src/webrtc/signaling_json.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/src/crypto/core_error.h"
#include "core/src/webrtc/json_text.h"
#include "platform/json/parser.h"

namespace zt::core {
namespace {

using Json = platform::json::Json;

// Handed to the parser as its nesting limit; going beyond it ends in "JSON nested too deeply".
constexpr int kMaxDepth = 64;
// The position is the meaning: reading casts the index to SignalingDeviceType and writing uses the
// enum value as an index. Both lists must follow the enum's order and grow together with it.
constexpr std::array<std::string_view, 5> kDeviceTypeNames = {"MOBILE", "DESKTOP", "WEB",
                                                              "HEADLESS", "SERVER"};
constexpr std::array<std::string_view, 5> kDeviceTypeVariants = {"Mobile", "Desktop", "Web",
                                                                 "Headless", "Server"};
// Used only to list the choices in the error text. A new message type also needs its own branch in
// parseWsServerMessage.
constexpr std::array<std::string_view, 7> kServerTypes = {"HELLO", "JOIN",   "UPDATE", "LEFT",
                                                          "OFFER", "ANSWER", "ERROR"};

[[noreturn]] void fail(const std::string& message) {
  throw CoreError(message);
}

// Names a value for an error text. Scalars are shown with their content, as in integer `5`, while
// arrays and objects are named by kind only, which keeps the message short.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

[[noreturn]] void invalidType(const Json& value, std::string_view expected) {
  fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// Gives text such as `HELLO`, `JOIN`; the separator is added before every name but the first.
std::string oneOf(auto names) {
  std::string list;
  for (std::string_view name : names) {
    if (!list.empty()) list += ", ";
    list += "`" + std::string(name) + "`";
  }
  return list;
}

// Returns a pointer into the object, valid only as long as the object lives unchanged. Null means
// that the key is absent, while a JSON null comes back as a real value.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, std::string_view key, std::string_view shape) {
  const Json* value = member(object, key);
  if (!value) fail("missing field `" + std::string(key) + "` in " + std::string(shape));
  return *value;
}

std::string readText(const Json& value) {
  if (!value.is_string()) invalidType(value, "a string");
  return value.get<std::string>();
}

Uuid readUuid(const Json& value) {
  const std::string text = readText(value);
  const auto id = parseUuid(text);
  if (!id) fail("invalid value: string \"" + text + "\", expected a UUID");
  return *id;
}

// The match is exact and respects case: "MOBILE" is accepted, "mobile" is an unknown variant.
SignalingDeviceType readDeviceType(const Json& value) {
  if (!value.is_string()) invalidType(value, "variant identifier");
  const std::string name = value.get<std::string>();
  for (std::size_t i = 0; i < kDeviceTypeNames.size(); ++i) {
    if (name == kDeviceTypeNames[i]) return static_cast<SignalingDeviceType>(i);
  }
  fail("unknown variant `" + name + "`, expected one of " + oneOf(kDeviceTypeNames));
}

// Fields are read in a fixed order, so with several faults the first in that order is reported.
// Members not asked for here are ignored.
ClientInfo readClientInfo(const Json& value) {
  constexpr std::string_view kShape = "struct ClientInfo";
  if (!value.is_object()) invalidType(value, kShape);
  ClientInfo info;
  info.id = readUuid(required(value, "id", kShape));
  info.alias = readText(required(value, "alias", kShape));
  info.version = readText(required(value, "version", kShape));
  // An absent model and a null one are treated alike; a value of any other type than string still
  // fails.
  if (const Json* model = member(value, "deviceModel"); model && !model->is_null()) {
    info.deviceModel = readText(*model);
  }
  if (const Json* type = member(value, "deviceType"); type && !type->is_null()) {
    info.deviceType = readDeviceType(*type);
  }
  info.token = readText(required(value, "token", kShape));
  return info;
}

// The fields sit beside "type" in the root object, so the caller passes the root itself and not a
// nested member.
WsServerSdpMessage readSdpMessage(const Json& object) {
  constexpr std::string_view kShape = "struct WsServerSdpMessage";
  WsServerSdpMessage message;
  message.peer = readClientInfo(required(object, "peer", kShape));
  message.sessionId = readText(required(object, "sessionId", kShape));
  message.sdp = readText(required(object, "sdp", kShape));
  return message;
}

std::uint16_t readCode(const Json& value) {
  // Unsigned has to be tested first, because the integer test further down is true for unsigned
  // numbers as well and would refuse valid codes. So 65535 passes, 70000 and -1 are invalid
  // values, and 4.5 is an invalid type.
  if (value.is_number_unsigned()) {
    const auto code = value.get<std::uint64_t>();
    if (code <= 65535) return static_cast<std::uint16_t>(code);
    fail("invalid value: integer `" + value.dump() + "`, expected u16");
  }
  if (value.is_number_integer())
    fail("invalid value: integer `" + value.dump() + "`, expected u16");
  invalidType(value, "u16");
}

// Expects out to begin with the opening brace. A brace as the last character means that this is
// the first member; otherwise a comma is needed, since the member before it ended in a quote.
void appendMember(std::string& out, std::string_view key, std::string_view text) {
  if (out.back() != '{') out += ',';
  appendJsonString(out, key);
  out += ':';
  appendJsonString(out, text);
}

// OFFER and ANSWER differ only in the type text, so both share this layout.
std::string sdpMessageJson(std::string_view type, const WsClientSdpMessage& message) {
  std::string out = "{";
  appendMember(out, "type", type);
  appendMember(out, "sessionId", message.sessionId);
  appendMember(out, "target", uuidText(message.target));
  appendMember(out, "sdp", message.sdp);
  out += '}';
  return out;
}

// The log form of a text: quotes, backslash and control characters escaped.
std::string debugQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 would be negative and
        // count as control characters. With it they pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += "\\u{";
          if ((c >> 4) & 0xF) out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string uuidText(const Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Two digits per byte, with a hyphen before bytes 4, 6, 8 and 10, give groups of 8, 4, 4, 4
    // and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0xF];
  }
  return out;
}

// Accepts only the hyphenated form of 36 characters, without braces or prefix. Digits may be in
// either case, but uuidText writes lower case, so a text can change on a round trip. Version and
// variant bits are not examined.
std::optional<Uuid> parseUuid(std::string_view text) {
  // The fixed length also protects the writes below: 36 characters less 4 hyphens leave 32 digits,
  // which fill exactly 16 bytes.
  if (text.size() != 36) return std::nullopt;
  Uuid id{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int value;
    if (c >= '0' && c <= '9')
      value = c - '0';
    else if (c >= 'a' && c <= 'f')
      value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      value = c - 'A' + 10;
    else
      return std::nullopt;
    // Even digits fill the high half of a byte and odd ones the low half: "a7" gives 0xA0 first,
    // then 0xA7. The counter skips hyphens, so it runs apart from i.
    id[nibble / 2] = static_cast<std::uint8_t>(id[nibble / 2] | (value << (nibble % 2 ? 0 : 4)));
    ++nibble;
  }
  return id;
}

// Returns the one variant that the message names or throws CoreError; no partly read message gets
// out.
WsServerMessage parseWsServerMessage(std::string_view text) {
  Json root;
  try {
    root = platform::json::parseJson(text, {.maxDepth = kMaxDepth, .refuseRepeatedKeys = true});
  } catch (const platform::json::JsonParseError& e) {
    // fail does not return, so the first two cases cannot fall through. Only the repeated key
    // leaves the switch and reaches the line after it.
    switch (e.kind()) {
      case platform::json::JsonParseError::Kind::notJson:
        fail(e.detail().empty() ? "invalid JSON" : "invalid JSON: " + e.detail());
      case platform::json::JsonParseError::Kind::tooDeep:
        fail("JSON nested too deeply");
      case platform::json::JsonParseError::Kind::repeatedKey:
        break;
    }
    fail("duplicate field `" + e.detail() + "`");
  }
  if (!root.is_object()) invalidType(root, "internally tagged enum WsServerMessage");
  const Json* type = member(root, "type");
  if (!type) fail("missing field `type` in internally tagged enum WsServerMessage");
  if (!type->is_string()) invalidType(*type, "variant identifier");
  const std::string name = type->get<std::string>();
  if (name == "HELLO") {
    constexpr std::string_view kShape = "struct variant WsServerMessage::Hello";
    WsServerHello hello;
    hello.client = readClientInfo(required(root, "client", kShape));
    const Json& peers = required(root, "peers", kShape);
    if (!peers.is_array()) invalidType(peers, "a sequence");
    // One bad entry rejects the whole greeting, not just that peer.
    for (const Json& peer : peers) hello.peers.push_back(readClientInfo(peer));
    return hello;
  }
  if (name == "JOIN") {
    return WsServerJoin{
        readClientInfo(required(root, "peer", "struct variant WsServerMessage::Join"))};
  }
  if (name == "UPDATE") {
    return WsServerUpdate{
        readClientInfo(required(root, "peer", "struct variant WsServerMessage::Update"))};
  }
  if (name == "LEFT") {
    return WsServerLeft{readUuid(required(root, "peerId", "struct variant WsServerMessage::Left"))};
  }
  if (name == "OFFER") return WsServerOffer{readSdpMessage(root)};
  if (name == "ANSWER") return WsServerAnswer{readSdpMessage(root)};
  if (name == "ERROR") {
    return WsServerError{readCode(required(root, "code", "struct variant WsServerMessage::Error"))};
  }
  fail("unknown variant `" + name + "`, expected one of " + oneOf(kServerTypes));
}

// Optional fields without a value are left out rather than written as null.
std::string writeAnnouncedClientInfo(const AnnouncedClientInfo& info) {
  std::string out = "{";
  appendMember(out, "alias", info.alias);
  appendMember(out, "version", info.version);
  if (info.deviceModel) appendMember(out, "deviceModel", *info.deviceModel);
  if (info.deviceType) {
    appendMember(out, "deviceType", kDeviceTypeNames[static_cast<std::size_t>(*info.deviceType)]);
  }
  appendMember(out, "token", info.token);
  out += '}';
  return out;
}

std::string writeWsClientMessage(const WsClientMessage& message) {
  if (const auto* update = std::get_if<WsClientUpdate>(&message)) {
    std::string out = "{";
    appendMember(out, "type", "UPDATE");
    // The info is already finished JSON, so it is appended raw: appendMember would quote it as a
    // string. The comma is written by hand because the type member always comes before it.
    out += ",\"info\":" + writeAnnouncedClientInfo(update->info) + "}";
    return out;
  }
  if (const auto* offer = std::get_if<WsClientOffer>(&message)) {
    return sdpMessageJson("OFFER", offer->message);
  }
  // ANSWER is what remains after the two tests above. A further alternative in the variant would
  // need its own test, as std::get throws when the variant holds something else.
  return sdpMessageJson("ANSWER", std::get<WsClientAnswer>(message).message);
}

// Gives one line for logs, not JSON: absent options read None and present ones are wrapped, as in
// Some("x"). The quoting escapes line breaks, so a peer's alias cannot split the line.
std::string clientInfoDebugText(const ClientInfo& info) {
  const auto optionalText = [](const std::optional<std::string>& value) {
    return value ? "Some(" + debugQuoted(*value) + ")" : std::string("None");
  };
  std::string out = "ClientInfo { id: " + uuidText(info.id);
  out += ", alias: " + debugQuoted(info.alias);
  out += ", version: " + debugQuoted(info.version);
  out += ", device_model: " + optionalText(info.deviceModel);
  out += ", device_type: ";
  out += info.deviceType
             ? "Some(" +
                   std::string(kDeviceTypeVariants[static_cast<std::size_t>(*info.deviceType)]) +
                   ")"
             : std::string("None");
  out += ", token: " + debugQuoted(info.token) + " }";
  return out;
}

}  // namespace zt::core
