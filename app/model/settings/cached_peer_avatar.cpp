/*
 * Converts a cached avatar to and from JSON and gives it a short log text. Reading goes through
 * small helpers that treat a missing key and a null alike, and that attach the key to an error;
 * read then adds the type name before the error leaves.
 */
#include "app/model/settings/cached_peer_avatar.h"

#include <cmath>

#include "platform/json/mapper.h"

namespace zt::platform::json {
namespace {

// The result points into the object, so it is valid only while that object lives unchanged. Null
// stands for both an absent key and a JSON null.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    MappingError error("expected a text, got " + detail::jsonText(*value));
    error.prependKey(key);
    throw error;
  }
  return value->get<std::string>();
}

// Accepts fractions too and cuts them towards zero, so 2.9 reads as 2.
std::int64_t wholeNumberOrZero(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return 0;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // An infinite or NaN value has no whole number to convert to and goes on to the error below.
  if (value->is_number_float() && std::isfinite(value->get<double>())) {
    return static_cast<std::int64_t>(value->get<double>());
  }
  MappingError error("expected a whole number, got " + detail::jsonText(*value));
  error.prependKey(key);
  throw error;
}

}  // namespace

Json Codec<app::CachedPeerAvatar>::write(const app::CachedPeerAvatar& avatar) {
  Json object = Json::object();
  object["fingerprint"] = avatar.fingerprint;
  object["avatarBase64"] = avatar.avatarBase64;
  // The explicit null keeps the key in the output when there is no hash.
  object["avatarHash"] = avatar.avatarHash ? Json(*avatar.avatarHash) : Json(nullptr);
  object["updatedAt"] = avatar.updatedAt;
  return object;
}

app::CachedPeerAvatar Codec<app::CachedPeerAvatar>::read(const Json& value) {
  try {
    if (!value.is_object()) throw MappingError("expected a JSON object");
    app::CachedPeerAvatar avatar;
    avatar.fingerprint = optionalText(value, "fingerprint").value_or("");
    avatar.avatarBase64 = optionalText(value, "avatarBase64").value_or("");
    avatar.avatarHash = optionalText(value, "avatarHash");
    avatar.updatedAt = wholeNumberOrZero(value, "updatedAt");
    return avatar;
  } catch (MappingError& error) {
    // The error is caught by reference, so the bare throw passes on this same object with both the
    // key and the type name.
    error.setTypeName("CachedPeerAvatar");
    throw;
  }
}

std::string Codec<app::CachedPeerAvatar>::text(const app::CachedPeerAvatar& avatar) {
  // The picture itself would flood a log line.
  return "CachedPeerAvatar(fingerprint: " + avatar.fingerprint +
         ", avatarHash: " + avatar.avatarHash.value_or("null") +
         ", updatedAt: " + std::to_string(avatar.updatedAt) + ")";
}

}  // namespace zt::platform::json
