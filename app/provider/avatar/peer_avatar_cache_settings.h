#pragma once
// The peer avatar cache as the settings file keeps it: one JSON array of CachedPeerAvatar
// objects under zt_peer_avatar_cache. Reading keeps the valid entries by fingerprint, in array
// order, a later one replacing an earlier; a stored value that is not an array reads as empty,
// and damage of any other kind reads as empty with the warning "Failed to decode peer avatar
// cache". Writing stores the valid entries in map order, and removes the key for an empty map.

#include <string>

#include "app/model/settings/cached_peer_avatar.h"
#include "app/provider/persistence/settings_keys.h"
#include "platform/json/linked_map.h"

namespace zt::app {

using PeerAvatarCache = platform::json::LinkedMap<std::string, CachedPeerAvatar>;

PeerAvatarCache readPeerAvatarCache(const StoredSettings& settings);
// Blocks until the file is rewritten; the write's error passes through.
void writePeerAvatarCache(StoredSettings& settings, const PeerAvatarCache& cache);

}  // namespace zt::app
