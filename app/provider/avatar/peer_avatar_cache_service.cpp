/*
 * Turns what a device carries into one of three outcomes for the cache: store, forget or leave
 * alone. syncDevice prepares the entry first, then hands the writer a closure that changes a copy
 * of _written, saves it and returns it, and the result becomes the state last. Between the save
 * and that last step _written is ahead of the state, so a following write must build on _written.
 */
#include "app/provider/avatar/peer_avatar_cache_service.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/provider/avatar/avatar_hash.h"
#include "app/util/default_alias.h"

namespace zt::app {
namespace {

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Drops the entries stored longest ago, never `kept`, until the pictures fit the budget.
void evictOldest(PeerAvatarCache& cache, const std::string& kept) {
  std::size_t total = 0;
  for (const auto& [fingerprint, cached] : cache) total += cached.avatarBase64.size();
  // With 3 MiB stored first, then 1 MiB and a new 2 MiB, the total of 6 MiB passes the 4 MiB
  // budget; the first entry leaves and 3 MiB remain.
  while (total > kMaxPeerAvatarCacheBytes) {
    auto oldest = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->first != kept &&
          (oldest == cache.end() || it->second.updatedAt < oldest->second.updatedAt)) {
        oldest = it;
      }
    }
    // Only `kept` is left: a single picture above the budget stays, and the loop ends.
    if (oldest == cache.end()) return;
    total -= oldest->second.avatarBase64.size();
    cache.erase(oldest);
  }
}

}  // namespace

PeerAvatarCacheService::PeerAvatarCacheService(PersistenceService& persistence,
                                               PersistenceWriter writer)
    : Notifier(readPeerAvatarCache(persistence.settings())),
      _persistence(persistence),
      _writer(std::move(writer)),
      _written(state()) {}

asio::awaitable<void> PeerAvatarCacheService::syncDevice(common::Device device) {
  const std::string fingerprint = trimmed(device.fingerprint);
  if (fingerprint.empty()) co_return;
  const std::optional<std::string> avatar = normalizeAvatarBase64(device.avatarBase64);
  const std::string advertised = device.avatarHash ? trimmed(*device.avatarHash) : std::string();

  std::optional<CachedPeerAvatar> entry;
  if (avatar) {
    entry.emplace();
    entry->fingerprint = fingerprint;
    entry->avatarBase64 = *avatar;
    entry->avatarHash = advertised.empty() ? computeAvatarHash(avatar) : advertised;
    entry->updatedAt = nowMillis();
  } else if (!advertised.empty()) {
    co_return;
  }

  // Holds `this`, so the service must outlive the queued write.
  auto update = [this, fingerprint, entry]() -> std::optional<PeerAvatarCache> {
    PeerAvatarCache next = _written;
    if (entry) {
      next.insert_or_assign(fingerprint, *entry);
      evictOldest(next, fingerprint);
    } else if (next.erase(fingerprint) == 0) {
      return std::nullopt;  // nothing cached, nothing to forget
    }
    // Saved before _written changes: if this throws, _written still matches the last successful
    // write.
    writePeerAvatarCache(_persistence.settings(), next);
    _written = next;
    return next;
  };
  auto writing = _writer.run(std::move(update));
  std::optional<PeerAvatarCache> next = co_await std::move(writing);
  if (next) setState(std::move(*next));
}

}  // namespace zt::app
