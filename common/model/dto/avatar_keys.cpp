/*
 * Moves the two optional avatar texts between AvatarKeys and a raw JSON message.
 */
#include "common/model/dto/avatar_keys.h"

#include "common/model/peer_limits.h"

namespace zt::common {

namespace {

using platform::json::Json;

std::optional<std::string> readKey(const Json& message, std::string_view key) {
  // A message that is not an object reads as having neither key, without an error from here.
  if (!message.is_object()) return std::nullopt;
  const auto found = message.find(std::string(key));
  if (found == message.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    platform::json::MappingError error("expected text or null");
    error.prependKey(key);
    throw error;
  }
  return found->get<std::string>();
}

}  // namespace

void writeAvatarKeys(Json& message, const AvatarKeys& keys) {
  if (keys.avatarHash) message[std::string(kAvatarHashKey)] = *keys.avatarHash;
  if (keys.avatarBase64) message[std::string(kAvatarBase64Key)] = *keys.avatarBase64;
}

AvatarKeys readAvatarKeys(const Json& message) {
  AvatarKeys keys{readKey(message, kAvatarHashKey), readKey(message, kAvatarBase64Key)};
  // Both keys are type-checked above before either length is, so a wrongly typed avatarBase64 is
  // reported ahead of an overlong avatarHash.
  checkPeerText(kAvatarHashKey, keys.avatarHash, kMaxAvatarHashBytes);
  checkPeerText(kAvatarBase64Key, keys.avatarBase64, kMaxAvatarBase64Bytes);
  return keys;
}

}  // namespace zt::common
