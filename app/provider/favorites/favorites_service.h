#pragma once
// The favourite devices, as the settings file lists them (zt_favorites). Nothing adds or
// removes a favourite; UpdateFavoriteAction replaces one, found by id, and writes the list.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/settings/favorite_device.h"
#include "app/provider/persistence/persistence_provider.h"
#include "platform/state/action.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

// Throws when a stored entry is not the JSON of a favourite.
std::vector<FavoriteDevice> readFavorites(const StoredSettings& settings);
void writeFavorites(StoredSettings& settings, const std::vector<FavoriteDevice>& favorites);

class FavoritesService : public platform::state::Notifier<std::vector<FavoriteDevice>> {
 public:
  // Reads the stored list; throws as readFavorites does.
  FavoritesService(PersistenceService& persistence, PersistenceWriter writer);

 private:
  friend class UpdateFavoriteAction;

  // Replaces the favourite with the same id in the list as the writes before left it, writes
  // the list and returns it; nothing (and no write) when no favourite has that id.
  asio::awaitable<std::optional<std::vector<FavoriteDevice>>> replace(FavoriteDevice favorite);

  PersistenceService& _persistence;
  PersistenceWriter _writer;
  // The list as last written; touched only by the writes, which run one at a time, so two
  // overlapping updates never undo each other.
  std::vector<FavoriteDevice> _written;
};

// The one change to the favourites. A failed write fails the action and keeps the list.
class UpdateFavoriteAction : public platform::state::Action<FavoritesService> {
 public:
  explicit UpdateFavoriteAction(FavoriteDevice favorite) : _favorite(std::move(favorite)) {}

  asio::awaitable<std::vector<FavoriteDevice>> reduce();

 private:
  FavoriteDevice _favorite;
};

inline const platform::state::NotifierProvider<FavoritesService> favoritesProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<FavoritesService>(ref.read(persistenceProvider).get(),
                                                ref.read(persistenceWriterProvider));
    }};

}  // namespace zt::app
