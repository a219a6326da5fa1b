/*
 * Finds a favourite by fingerprint alone, whatever its address, and returns a copy, so changing
 * the result leaves the list as it was.
 */
#include "app/model/settings/favorite_device.h"

#include <algorithm>

namespace zt::app {

std::optional<FavoriteDevice> findDevice(const std::vector<FavoriteDevice>& favorites,
                                         const common::Device& device) {
  auto it = std::find_if(favorites.begin(), favorites.end(), [&](const FavoriteDevice& f) {
    return f.fingerprint == device.fingerprint;
  });
  if (it == favorites.end()) return std::nullopt;
  return *it;
}

}  // namespace zt::app
