#pragma once
// The per-key update of a map held in a state record: fn gets the current value under key and
// returns the replacement, or std::nullopt to leave the map as it is. A key that is missing
// (a session removed meanwhile) drops the update without calling fn.
//
//   setState(state().withSessions(updateKey(state().sessions, id,
//       [&](const ReceiveSessionState& s) -> std::optional<ReceiveSessionState> { ... })));

#include <concepts>
#include <optional>
#include <utility>

namespace zt::platform::state {

template <typename Map, typename Key, std::invocable<const typename Map::mapped_type&> F>
Map updateKey(const Map& map, const Key& key, F&& fn) {
  auto it = map.find(key);
  if (it == map.end()) return map;
  std::optional<typename Map::mapped_type> next = fn(std::as_const(it->second));
  if (!next) return map;
  Map updated = map;
  updated.find(key)->second = std::move(*next);
  return updated;
}

}  // namespace zt::platform::state
