/*
 * Writes a notice's payload as a JSON object and reads it back, treating malformed input as no
 * payload instead of throwing.
 */
#include "app/provider/notification/notification_payload.h"

#include <nlohmann/json.hpp>

namespace zt::app {
namespace {

using Json = nlohmann::ordered_json;

// A default-built Json is null, which keeps the key present for an absent value.
Json orNull(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

}  // namespace

std::string NotificationPayload::toJsonString() const {
  // The ordered type keeps insertion order, so these assignments fix the order of the keys in the
  // text.
  Json json = Json::object();
  json["type"] = type;
  json["conversationId"] = orNull(conversationId);
  json["sessionId"] = orNull(sessionId);
  json["peerFingerprint"] = orNull(peerFingerprint);
  json["peerAlias"] = orNull(peerAlias);
  json["peerIp"] = orNull(peerIp);
  return json.dump();
}

std::optional<NotificationPayload> NotificationPayload::tryParse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The false turns exceptions off: bad syntax gives a discarded value, caught below.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  bool valid = true;
  auto field = [&](const char* key) -> std::optional<std::string> {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      // One wrong type rejects the whole payload, not just its field: {"type":"call","peerIp":5}
      // gives nothing, while a null peerIp is accepted.
      valid = false;
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  NotificationPayload payload{field("type").value_or(""), field("conversationId"),
                              field("sessionId"),         field("peerFingerprint"),
                              field("peerAlias"),         field("peerIp")};
  if (!valid) return std::nullopt;
  return payload;
}

}  // namespace zt::app
