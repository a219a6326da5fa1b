/*
 * Serves typed settings from an in-memory copy of the store's map, whose key prefix is stripped on
 * loading and put back for store calls. Getters lock the copy, look the key up and check the JSON
 * kind before converting. Setters all pass through put, which takes the write lock, changes the
 * store and only then locks the copy. Keeping that lock order in put and remove makes the copy
 * change in the same order as the store.
 */
#include "platform/prefs/preferences.h"

#include <cmath>
#include <limits>

namespace zt::platform::prefs {
namespace {

[[noreturn]] void kindMismatch(std::string_view key, const Json& value, const char* wanted) {
  throw PreferenceTypeError("The setting " + std::string(key) + " holds a " + value.type_name() +
                            ", not " + wanted);
}

std::string prefixed(std::string_view key) {
  std::string result(Preferences::kKeyPrefix);
  result += key;
  return result;
}

}  // namespace

Preferences::Preferences(std::shared_ptr<PreferencesStore> store) : _store(std::move(store)) {
  if (!_store) throw std::invalid_argument("Preferences need a store");
  _values = PrefsMap::object();
  // The map needs a name of its own: items() only refers to it, and a temporary would be gone
  // before the loop ran.
  const PrefsMap stored = _store->getAll();
  for (const auto& [key, value] : stored.items()) {
    // "zentroveport" is kept as "port"; the bare prefix would leave an empty key and is skipped.
    if (key.size() > kKeyPrefix.size() && key.starts_with(kKeyPrefix)) {
      _values[key.substr(kKeyPrefix.size())] = value;
    }
  }
}

// The caller must hold _mutex and finish with the pointer before releasing it, since a write may
// move or erase the element.
const Json* Preferences::find(std::string_view key) const {
  auto it = _values.find(std::string(key));
  return it == _values.end() ? nullptr : &*it;
}

std::optional<bool> Preferences::getBool(std::string_view key) const {
  std::lock_guard lock(_mutex);
  const Json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) kindMismatch(key, *value, "a boolean");
  return value->get<bool>();
}

std::optional<std::int64_t> Preferences::getInt(std::string_view key) const {
  std::lock_guard lock(_mutex);
  const Json* value = find(key);
  if (!value) return std::nullopt;
  // nlohmann's parser holds numbers without a minus sign as unsigned, while setInt stores signed
  // ones, so both kinds turn up here. 9223372036854775808, one above the largest int64, is refused
  // instead of wrapping to a negative number.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw PreferenceTypeError("The setting " + std::string(key) + " is out of integer range");
    }
    return static_cast<std::int64_t>(u);
  }
  if (!value->is_number_integer()) kindMismatch(key, *value, "an integer");
  return value->get<std::int64_t>();
}

std::optional<double> Preferences::getDouble(std::string_view key) const {
  std::lock_guard lock(_mutex);
  const Json* value = find(key);
  if (!value) return std::nullopt;
  // A stored 3 is refused, yet a real 3.0 survives a restart because the library writes it as
  // "3.0".
  if (!value->is_number_float()) kindMismatch(key, *value, "a real");
  return value->get<double>();
}

std::optional<std::string> Preferences::getString(std::string_view key) const {
  std::lock_guard lock(_mutex);
  const Json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) kindMismatch(key, *value, "a text");
  return value->get<std::string>();
}

std::optional<std::vector<std::string>> Preferences::getStringList(std::string_view key) const {
  std::lock_guard lock(_mutex);
  const Json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_array()) kindMismatch(key, *value, "a text list");
  std::vector<std::string> result;
  result.reserve(value->size());
  for (const Json& item : *value) {
    // One element of another kind fails the whole read, and the error names that element's kind.
    // An empty array gives an empty list, which differs from an absent key.
    if (!item.is_string()) kindMismatch(key, item, "a text list element");
    result.push_back(item.get<std::string>());
  }
  return result;
}

bool Preferences::containsKey(std::string_view key) const {
  std::lock_guard lock(_mutex);
  return find(key) != nullptr;
}

PrefsMap Preferences::getAll() const {
  std::lock_guard lock(_mutex);
  return _values;
}

void Preferences::setBool(std::string_view key, bool value) {
  put(key, Json(value));
}

void Preferences::setInt(std::string_view key, std::int64_t value) {
  put(key, Json(value));
}

void Preferences::setDouble(std::string_view key, double value) {
  if (!std::isfinite(value)) {
    // JSON writes these as null, which would lose the key at the next start.
    throw std::invalid_argument("The setting " + std::string(key) +
                                " cannot hold a non-finite real");
  }
  put(key, Json(value));
}

void Preferences::setString(std::string_view key, std::string_view value) {
  put(key, Json(std::string(value)));
}

void Preferences::setStringList(std::string_view key, const std::vector<std::string>& value) {
  put(key, Json(value));
}

void Preferences::remove(std::string_view key) {
  std::lock_guard writing(_writeMutex);
  // The store is asked even when the copy lacks the key; if it throws, the copy keeps its entry.
  _store->remove(prefixed(key));
  std::lock_guard lock(_mutex);
  _values.erase(std::string(key));
}

void Preferences::put(std::string_view key, Json value) {
  std::lock_guard writing(_writeMutex);
  // The store gets the value by reference, so this has to come before the move into the copy.
  _store->setValue(prefixed(key), value);
  std::lock_guard lock(_mutex);
  _values[std::string(key)] = std::move(value);
}

}  // namespace zt::platform::prefs
