#pragma once
// The avatars of peers, by fingerprint, kept across restarts in the settings file. syncDevice
// brings the cache in line with what a device now carries. Overlapping calls each change the
// cache as the calls before them left it, so none undoes another.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "app/provider/avatar/peer_avatar_cache_settings.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/model/device.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

// The pictures the cache keeps in all: past it the entries stored longest ago leave (the
// settings file is rewritten whole at every change).
inline constexpr std::size_t kMaxPeerAvatarCacheBytes = 4 * 1024 * 1024;

class PeerAvatarCacheService : public platform::state::Notifier<PeerAvatarCache> {
 public:
  PeerAvatarCacheService(PersistenceService& persistence, PersistenceWriter writer);

  // Nothing for a blank fingerprint. A device with an avatar replaces its entry (the hash it
  // advertises, else the computed one; stamped now). A device with neither avatar nor hash
  // loses its entry; one that advertises a hash without carrying the picture keeps it, since
  // the picture may be fetched later. A failed write keeps the state and reaches the caller.
  asio::awaitable<void> syncDevice(common::Device device);

 private:
  PersistenceService& _persistence;
  PersistenceWriter _writer;
  // The cache as last written; touched only by the writes, which run one at a time.
  PeerAvatarCache _written;
};

inline const platform::state::NotifierProvider<PeerAvatarCacheService> peerAvatarCacheProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<PeerAvatarCacheService>(ref.read(persistenceProvider).get(),
                                                      ref.read(persistenceWriterProvider));
    }};

}  // namespace zt::app
