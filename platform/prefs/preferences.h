#pragma once
// Typed preferences by key (booleans, integers, reals, texts, text lists) over a store. The
// layer keeps its own copy of the store's map, from which every read is served; each write
// goes to the store first and reaches the copy only once the store has it, so a failed write
// changes nothing. Safe to use from several threads; writes are serialised, and reads never
// wait for a write's disk work (a settings write syncs the file: milliseconds).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/prefs/preferences_store.h"

namespace zt::platform::prefs {

// A stored value of another JSON kind than the read asks for.
class PreferenceTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Preferences {
 public:
  // Put before every key in the store. Never change it: every settings file ever written
  // carries it, and with another prefix all of them would read as empty.
  static constexpr std::string_view kKeyPrefix = "zentrove";
  static_assert(kKeyPrefix.size() == 8);

  // Loads the store's whole map. Members whose name lacks the prefix are not visible here;
  // they stay in the store and in the file untouched.
  explicit Preferences(std::shared_ptr<PreferencesStore> store);

  // Absent keys read as nothing; a value of another kind throws PreferenceTypeError. An
  // integer is not a real and a real is not an integer.
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::vector<std::string>> getStringList(std::string_view key) const;

  bool containsKey(std::string_view key) const;
  // The copy of the whole map, keys without the prefix.
  PrefsMap getAll() const;

  // Each returns once the store holds the value; the store's error passes through.
  void setBool(std::string_view key, bool value);
  void setInt(std::string_view key, std::int64_t value);
  // Throws std::invalid_argument for NaN and infinities, which JSON cannot carry.
  void setDouble(std::string_view key, double value);
  void setString(std::string_view key, std::string_view value);
  void setStringList(std::string_view key, const std::vector<std::string>& value);
  void remove(std::string_view key);

  PreferencesStore& store() const { return *_store; }
  const std::shared_ptr<PreferencesStore>& sharedStore() const { return _store; }

 private:
  const Json* find(std::string_view key) const;
  void put(std::string_view key, Json value);

  std::shared_ptr<PreferencesStore> _store;
  std::mutex _writeMutex;      // held across a store write, in the order of the writes
  mutable std::mutex _mutex;  // guards _values only
  PrefsMap _values;
};

}  // namespace zt::platform::prefs
