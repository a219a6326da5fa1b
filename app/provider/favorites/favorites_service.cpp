/*
 * Loads the favourites from the settings and replaces single entries through the writer.
 * UpdateFavoriteAction calls replace, whose closure edits a copy of the last written list and
 * stores it. The list it returns becomes the action's result.
 */
#include "app/provider/favorites/favorites_service.h"

#include <algorithm>
#include <utility>

#include "app/model/settings/record_texts.h"

namespace zt::app {

std::vector<FavoriteDevice> readFavorites(const StoredSettings& settings) {
  return recordsFromTexts<FavoriteDevice>(settings.getFavorites(), kFavoritesKey);
}

void writeFavorites(StoredSettings& settings, const std::vector<FavoriteDevice>& favorites) {
  settings.setFavorites(recordsToTexts(favorites));
}

// `_written` starts from the state the base class was just given, so the settings are read once.
FavoritesService::FavoritesService(PersistenceService& persistence, PersistenceWriter writer)
    : Notifier(readFavorites(persistence.settings())),
      _persistence(persistence),
      _writer(std::move(writer)),
      _written(state()) {}

asio::awaitable<std::optional<std::vector<FavoriteDevice>>> FavoritesService::replace(
    FavoriteDevice favorite) {
  auto update = [this, favorite]() -> std::optional<std::vector<FavoriteDevice>> {
    auto it = std::find_if(_written.begin(), _written.end(),
                           [&](const FavoriteDevice& f) { return f.id == favorite.id; });
    if (it == _written.end()) return std::nullopt;
    // The change is made on a copy, and `_written` follows only after the store succeeded: if
    // writing throws, the next update still starts from the list last stored.
    std::vector<FavoriteDevice> next = _written;
    next[it - _written.begin()] = favorite;
    writeFavorites(_persistence.settings(), next);
    _written = next;
    return next;
  };
  auto writing = _writer.run(std::move(update));
  co_return co_await std::move(writing);
}

asio::awaitable<std::vector<FavoriteDevice>> UpdateFavoriteAction::reduce() {
  FavoriteDevice favorite = _favorite;
  auto replacing = notifier().replace(std::move(favorite));
  std::optional<std::vector<FavoriteDevice>> next = co_await std::move(replacing);
  // The state is read after the wait, so it is the current list and not the one from when the
  // action began.
  if (!next) co_return state();
  co_return std::move(*next);
}

}  // namespace zt::app
