/*
 * Reduces an avatar text to one trimmed form and derives a short digest from it, so that a peer's
 * advertised hash can be compared with the picture already held.
 */
#include "app/provider/avatar/avatar_hash.h"

#include "app/util/default_alias.h"
#include "platform/codec/bytes.h"
#include "platform/crypto/digest.h"

namespace zt::app {

std::optional<std::string> normalizeAvatarBase64(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmedText = trimmed(*text);
  if (trimmedText.empty()) return std::nullopt;
  return trimmedText;
}

std::optional<std::string> computeAvatarHash(const std::optional<std::string>& text) {
  std::optional<std::string> avatar = normalizeAvatarBase64(text);
  if (!avatar) return std::nullopt;
  return platform::crypto::sha256HexLower(platform::asBytes(*avatar)).substr(0, kAvatarHashLength);
}

bool needsAvatarFetch(const common::Device& device) {
  if (!device.avatarHash) return false;
  const std::string advertised = trimmed(*device.avatarHash);
  if (advertised.empty()) return false;
  // Without a picture the computed hash is absent, which differs from any text, so a fetch is due.
  // The comparison is case-sensitive: upper-case digits count as another hash.
  return computeAvatarHash(device.avatarBase64) != advertised;
}

}  // namespace zt::app
