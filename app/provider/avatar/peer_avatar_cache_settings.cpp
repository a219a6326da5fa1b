/*
 * Converts the peer avatar cache between JSON text in the settings and a map by fingerprint,
 * leaving out invalid entries in both directions. A failed read gives an empty cache, while a
 * failed write reaches the caller.
 */
#include "app/provider/avatar/peer_avatar_cache_settings.h"

#include <exception>
#include <optional>
#include <vector>

#include "app/provider/persistence/persistence_logger.h"
#include "app/util/default_alias.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;

PeerAvatarCache readPeerAvatarCache(const StoredSettings& settings) {
  PeerAvatarCache cache;
  try {
    std::optional<std::string> text = settings.getPeerAvatarCache();
    // Blank text is handled before parsing, so it reads as no cache without a warning.
    if (!text || trimmed(*text).empty()) return cache;
    const json::Json parsed = json::parseJson(*text);
    if (!parsed.is_array()) return cache;
    for (const json::Json& item : parsed) {
      if (!item.is_object()) continue;
      // If this conversion throws, the entries already read are lost too, through the catch below;
      // items that are not objects or not valid are merely skipped.
      auto avatar = json::fromJson<CachedPeerAvatar>(item);
      if (!avatar.isValid()) continue;
      // A copy: the map indexes the key after taking the value.
      const std::string fingerprint = avatar.fingerprint;
      cache.insert_or_assign(fingerprint, std::move(avatar));
    }
    return cache;
  } catch (...) {
    // The cache only saves fetches: lose it rather than fail whoever reads it.
    persistenceLogger().warning("Failed to decode peer avatar cache",
                                common::describeException(std::current_exception()));
    return {};
  }
}

void writePeerAvatarCache(StoredSettings& settings, const PeerAvatarCache& cache) {
  if (cache.empty()) {
    settings.setPeerAvatarCache(std::nullopt);
    return;
  }
  std::vector<CachedPeerAvatar> valid;
  for (const auto& [fingerprint, avatar] : cache) {
    // A map holding only invalid entries still ends in an empty list being stored, not in the
    // key's removal.
    if (avatar.isValid()) valid.push_back(avatar);
  }
  settings.setPeerAvatarCache(json::toJsonText(valid));
}

}  // namespace zt::app
