/*
 * Turns calls on StoredSettings into reads and writes of a Preferences object, which it holds by
 * reference and which must outlive it. No value is cached, so a change made through the same
 * object elsewhere shows at the next read. Reads pass through one of a few helpers that decide
 * what a missing, unknown or damaged value becomes: nameOf for fixed names, textItems for lists of
 * records, textArray for JSON kept inside a text. Writes go through setName or setOrRemove where a
 * value can be refused or cleared, and straight to the preferences otherwise.
 */
#include "app/provider/persistence/settings_keys.h"

#include <algorithm>

#include "common/util/logger.h"
#include "platform/json/mapper.h"

namespace zt::app {
namespace {

using platform::prefs::Json;
using platform::prefs::PreferenceTypeError;

const common::Logger kLog("Zentrove.Persistence");

// The index is the zero-based position in the stored list, not in the filtered result, and the
// item's content stays out of the log.
void warnSkipped(std::string_view key, std::size_t index, const Json& item) {
  kLog.warning("Skipped entry " + std::to_string(index) + " of the setting " + std::string(key) +
               ": a " + item.type_name() + " where a text belongs");
}

// The texts of a list setting. One damaged entry must not take the whole list (and every
// handler that reads it) down: items that are no text are skipped. A value that is no list at
// all is a setting of another kind and fails the read.
std::vector<std::string> textItems(const platform::prefs::Preferences& prefs,
                                   std::string_view key) {
  // The strict read comes first, so an undamaged list costs one call. Only a type error leads to
  // the slower pass over the raw values.
  try {
    return prefs.getStringList(key).value_or(std::vector<std::string>{});
  } catch (const PreferenceTypeError&) {
    const Json all = prefs.getAll();
    const auto it = all.find(std::string(key));
    // The bare rethrow keeps the original error and its message for a value that is not an array.
    if (it == all.end() || !it->is_array()) throw;
    std::vector<std::string> result;
    // A stored list of "a", 7, "b" gives "a" and "b" in that order, with one warning for index 1.
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& item = (*it)[i];
      if (item.is_string()) {
        result.push_back(item.get<std::string>());
      } else {
        warnSkipped(key, i, item);
      }
    }
    return result;
  }
}

// The catalogue's value for a missing key, checked against its type at compile time.
template <typename T>
consteval T absentOf(std::string_view key) {
  // Reading another alternative of the variant throws, and a throw during constant evaluation is a
  // compile error. Asking for the text of kReceivePinKey, which has no absent value, therefore
  // does not build.
  return std::get<T>(settingKey(key).absent);
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlanks);
  // Covers both empty and all-blank text. Without this exit, substr would get npos as its start
  // and throw.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  // For " ab " first is 1 and last is 2, so the length is 2 - 1 + 1 = 2. Blanks inside the text
  // stay.
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

MissingSettingError::MissingSettingError(std::string_view key)
    : std::runtime_error("The setting " + std::string(key) + " is missing") {}

// Unknown text gives the same answer as a missing key, so callers need a single fallback for both.
// The stored text itself is left in place.
std::optional<std::string> StoredSettings::nameOf(std::string_view key,
                                                  std::span<const std::string_view> names) const {
  std::optional<std::string> stored = _prefs.getString(key);
  if (!stored) return std::nullopt;
  // Exact comparison, case included: "Dark" is not a theme.
  auto it = std::find(names.begin(), names.end(), *stored);
  if (it == names.end()) return std::nullopt;
  return std::string(*it);
}

void StoredSettings::setName(std::string_view key, std::string_view name,
                             std::span<const std::string_view> names) {
  // The check runs before the write, so a refused name leaves the previous value stored.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    throw std::invalid_argument("Not a value of " + std::string(key) + ": " + std::string(name));
  }
  _prefs.setString(key, name);
}

// Only an absent optional removes the key. An empty text counts as a value and is stored.
void StoredSettings::setOrRemove(std::string_view key, std::optional<std::string_view> value) {
  if (value) {
    _prefs.setString(key, *value);
  } else {
    _prefs.remove(key);
  }
}

// Storing an empty list instead of removing the key lets the getters tell "no list" from "a list
// with nothing in it".
void StoredSettings::setOrRemove(std::string_view key,
                                 const std::optional<std::vector<std::string>>& value) {
  if (value) {
    _prefs.setStringList(key, *value);
  } else {
    _prefs.remove(key);
  }
}

// Reads a list that is stored as one text holding a JSON array. A missing key gives no value, the
// text [] gives an empty list, and text that is no JSON array throws.
std::optional<std::vector<std::string>> StoredSettings::textArray(std::string_view key) const {
  std::optional<std::string> text = _prefs.getString(key);
  if (!text) return std::nullopt;
  Json parsed;
  try {
    parsed = platform::json::parseJson(*text);
  } catch (const platform::json::MappingError& e) {
    // Parser errors become the type error the other getters use, so a caller handles one exception
    // type for a damaged value.
    throw PreferenceTypeError("The setting " + std::string(key) + " is not JSON: " + e.what());
  }
  if (!parsed.is_array()) {
    throw PreferenceTypeError("The setting " + std::string(key) + " holds a JSON " +
                              parsed.type_name() + ", not an array");
  }
  std::vector<std::string> result;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (parsed[i].is_string()) {
      result.push_back(parsed[i].get<std::string>());
    } else {
      // Same tolerance as textItems: one item of the wrong type costs that item, not the list.
      warnSkipped(key, i, parsed[i]);
    }
  }
  return result;
}

// The branch is chosen at compile time. The concept admits bool and std::int64_t only, so the else
// branch is the integer case. The fallback comes from the key object passed in, without a
// catalogue lookup.
template <PlainSettingValue T>
T StoredSettings::get(SettingKey<T> setting) const {
  if constexpr (std::is_same_v<T, bool>) {
    return _prefs.getBool(setting.key).value_or(setting.absent);
  } else {
    return _prefs.getInt(setting.key).value_or(setting.absent);
  }
}

// type_identity_t keeps the value out of template deduction, so T comes from the key alone. A call
// such as set(kPortSetting, 8080) then converts the int instead of failing on two different types.
template <PlainSettingValue T>
void StoredSettings::set(SettingKey<T> setting, std::type_identity_t<T> value) {
  if constexpr (std::is_same_v<T, bool>) {
    _prefs.setBool(setting.key, value);
  } else {
    _prefs.setInt(setting.key, value);
  }
}

// The template bodies live in this source file, so other files can link only against these
// instantiations. A further value type needs the concept, the branches above and a line here
// extended together.
template bool StoredSettings::get(SettingKey<bool>) const;
template std::int64_t StoredSettings::get(SettingKey<std::int64_t>) const;
template void StoredSettings::set(SettingKey<bool>, bool);
template void StoredSettings::set(SettingKey<std::int64_t>, std::int64_t);

// Store, identity and language

std::string StoredSettings::getShowToken() const {
  std::optional<std::string> token = _prefs.getString(kShowTokenKey);
  // The catalogue has no absent value for this key, so a missing token is reported instead of
  // replaced by a default.
  if (!token) throw MissingSettingError(kShowTokenKey);
  return *token;
}

std::string StoredSettings::getSecurityContext() const {
  std::optional<std::string> json = _prefs.getString(kSecurityContextKey);
  if (!json) throw MissingSettingError(kSecurityContextKey);
  return *json;
}

std::string StoredSettings::getAlias() const {
  return _prefs.getString(kAliasKey).value_or(std::string(absentOf<std::string_view>(kAliasKey)));
}

// These are two separate writes. If the first throws, the customized flag keeps its old value.
void StoredSettings::setAlias(std::string_view alias, bool customized) {
  _prefs.setString(kAliasKey, alias);
  _prefs.setBool(kAliasCustomizedSetting.key, customized);
}

std::optional<std::string> StoredSettings::getLocale(
    std::span<const std::string_view> languageTags) const {
  return nameOf(kLocaleKey, languageTags);
}

// The tag is stored as given. Matching it against known tags happens on reading, in getLocale.
void StoredSettings::setLocale(std::optional<std::string_view> languageTag) {
  setOrRemove(kLocaleKey, languageTag);
}

// Network and discovery

std::string StoredSettings::getMulticastGroup() const {
  return _prefs.getString(kMulticastGroupKey)
      .value_or(std::string(absentOf<std::string_view>(kMulticastGroupKey)));
}

void StoredSettings::setMulticastGroup(std::string_view group) {
  _prefs.setString(kMulticastGroupKey, group);
}

// Read strictly, unlike favourites: an item that is no text fails the whole read instead of being
// skipped.
std::optional<std::vector<std::string>> StoredSettings::getNetworkWhitelist() const {
  return _prefs.getStringList(kNetworkWhitelistKey);
}

void StoredSettings::setNetworkWhitelist(const std::optional<std::vector<std::string>>& patterns) {
  setOrRemove(kNetworkWhitelistKey, patterns);
}

std::optional<std::vector<std::string>> StoredSettings::getNetworkBlacklist() const {
  return _prefs.getStringList(kNetworkBlacklistKey);
}

void StoredSettings::setNetworkBlacklist(const std::optional<std::vector<std::string>>& patterns) {
  setOrRemove(kNetworkBlacklistKey, patterns);
}

// A missing key and an unknown name both give no value, which leaves the choice of a device type
// to the caller.
std::optional<std::string> StoredSettings::getDeviceType() const {
  return nameOf(kDeviceTypeKey, kDeviceTypeNames);
}

void StoredSettings::setDeviceType(std::string_view typeName) {
  setName(kDeviceTypeKey, typeName, kDeviceTypeNames);
}

std::optional<std::string> StoredSettings::getDeviceModel() const {
  return _prefs.getString(kDeviceModelKey);
}

void StoredSettings::setDeviceModel(std::string_view model) {
  _prefs.setString(kDeviceModelKey, model);
}

std::optional<std::vector<std::string>> StoredSettings::getSignalingServers() const {
  return textArray(kSignalingServersKey);
}

std::optional<std::vector<std::string>> StoredSettings::getStunServers() const {
  return textArray(kStunServersKey);
}

// Receiving and sending

std::optional<std::string> StoredSettings::getDestination() const {
  return _prefs.getString(kDestinationKey);
}

void StoredSettings::setDestination(std::optional<std::string_view> folder) {
  setOrRemove(kDestinationKey, folder);
}

std::optional<std::string> StoredSettings::getReceivePin() const {
  return _prefs.getString(kReceivePinKey);
}

void StoredSettings::setReceivePin(std::optional<std::string_view> pin) {
  setOrRemove(kReceivePinKey, pin);
}

// A stored "bulk" is not among the names, so nameOf gives nothing and the answer is "single", as
// for a missing key.
std::string StoredSettings::getSendMode() const {
  return nameOf(kSendModeKey, kSendModeNames)
      .value_or(std::string(absentOf<std::string_view>(kSendModeKey)));
}

// Appearance, window and behaviour

std::string StoredSettings::getTheme() const {
  return nameOf(kThemeKey, kThemeModeNames)
      .value_or(std::string(absentOf<std::string_view>(kThemeKey)));
}

void StoredSettings::setTheme(std::string_view themeName) {
  setName(kThemeKey, themeName, kThemeModeNames);
}

std::string StoredSettings::getColorMode() const {
  return nameOf(kColorKey, kColorModeNames)
      .value_or(std::string(absentOf<std::string_view>(kColorKey)));
}

void StoredSettings::setColorMode(std::string_view colorModeName) {
  setName(kColorKey, colorModeName, kColorModeNames);
}

std::optional<StoredWindowDimensions> StoredSettings::getWindowLastDimensions() const {
  std::optional<double> x = _prefs.getDouble(kWindowOffsetXKey);
  std::optional<double> y = _prefs.getDouble(kWindowOffsetYKey);
  std::optional<double> width = _prefs.getDouble(kWindowWidthKey);
  std::optional<double> height = _prefs.getDouble(kWindowHeightKey);
  // The four keys are written by separate setters, so a partial set can exist. With both offsets
  // and a width but no height, the answer is nothing rather than a window of height 0.
  if (!x || !y || !width || !height) return std::nullopt;
  return StoredWindowDimensions{*x, *y, *width, *height};
}

void StoredSettings::setWindowOffsetX(double x) {
  _prefs.setDouble(kWindowOffsetXKey, x);
}

void StoredSettings::setWindowOffsetY(double y) {
  _prefs.setDouble(kWindowOffsetYKey, y);
}

void StoredSettings::setWindowWidth(double width) {
  _prefs.setDouble(kWindowWidthKey, width);
}

void StoredSettings::setWindowHeight(double height) {
  _prefs.setDouble(kWindowHeightKey, height);
}

// Read independently of the Y offset, so one can be present without the other.
std::optional<double> StoredSettings::getFloatingCallOffsetX() const {
  return _prefs.getDouble(kFloatingCallOffsetXKey);
}

void StoredSettings::setFloatingCallOffsetX(double x) {
  _prefs.setDouble(kFloatingCallOffsetXKey, x);
}

std::optional<double> StoredSettings::getFloatingCallOffsetY() const {
  return _prefs.getDouble(kFloatingCallOffsetYKey);
}

void StoredSettings::setFloatingCallOffsetY(double y) {
  _prefs.setDouble(kFloatingCallOffsetYKey, y);
}

// Avatars and lists

std::optional<std::string> StoredSettings::getAvatarBase64() const {
  return _prefs.getString(kAvatarBase64Key);
}

void StoredSettings::setAvatarBase64(std::optional<std::string_view> base64) {
  // An absent argument and blank text both end up as an empty string here, so one branch below
  // removes the key for both.
  std::string text = base64 ? trimmed(*base64) : std::string();
  if (text.empty()) {
    _prefs.remove(kAvatarBase64Key);
  } else {
    _prefs.setString(kAvatarBase64Key, text);
  }
}

std::optional<std::string> StoredSettings::getPeerAvatarCache() const {
  return _prefs.getString(kPeerAvatarCacheKey);
}

// Unlike the avatar setter, this neither trims nor treats empty text as a removal.
void StoredSettings::setPeerAvatarCache(std::optional<std::string_view> json) {
  setOrRemove(kPeerAvatarCacheKey, json);
}

std::vector<std::string> StoredSettings::getFavorites() const {
  return textItems(_prefs, kFavoritesKey);
}

// Replaces the whole list. Entries that getFavorites skipped as damaged are therefore gone once
// its result is written back.
void StoredSettings::setFavorites(const std::vector<std::string>& favorites) {
  _prefs.setStringList(kFavoritesKey, favorites);
}

std::vector<std::string> StoredSettings::getReceiveHistory() const {
  return textItems(_prefs, kReceiveHistoryKey);
}

void StoredSettings::setReceiveHistory(const std::vector<std::string>& entries) {
  _prefs.setStringList(kReceiveHistoryKey, entries);
}

}  // namespace zt::app
