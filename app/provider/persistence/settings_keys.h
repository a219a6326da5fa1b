#pragma once
// The catalogue of the settings file: every key, the kind of its value, what a missing key
// reads as, and how the value is encoded; then StoredSettings, the typed getters and setters
// over the preferences layer. A plain boolean or integer setting is one typed key (name and
// absent value) listed in the catalogue: StoredSettings::get and set serve it, no accessor of
// its own. Getters answer the catalogue's value for a missing key and throw
// PreferenceTypeError for a value of another kind; setters return once the file is rewritten.
// Values that are records (security context, peer avatar cache, favourites, receive history)
// pass through as their stored JSON text here; their mappers read and write that text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/prefs/preferences.h"

namespace zt::app {

// The value types of plain settings that are read and written through their typed key alone.
template <class T>
concept PlainSettingValue = std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>;

// A plain setting: its key and what a missing key reads as.
template <PlainSettingValue T>
struct SettingKey {
  std::string_view key;
  T absent;
};

// Store, identity and language
inline constexpr std::string_view kVersionKey = "zt_version";
inline constexpr std::string_view kShowTokenKey = "zt_show_token";
inline constexpr std::string_view kSecurityContextKey = "zt_security_context";
inline constexpr std::string_view kAliasKey = "zt_alias";
inline constexpr SettingKey<bool> kAliasCustomizedSetting{"zt_alias_customized", false};
inline constexpr std::string_view kLocaleKey = "zt_locale";
// Network and discovery
inline constexpr SettingKey<std::int64_t> kPortSetting{"zt_port", 51516};
inline constexpr SettingKey<bool> kHttpsSetting{"zt_https", true};
inline constexpr SettingKey<std::int64_t> kDiscoveryTimeoutSetting{"zt_timeout", 500};
inline constexpr std::string_view kMulticastGroupKey = "zt_multicast_group";
inline constexpr std::string_view kNetworkWhitelistKey = "zt_network_whitelist";
inline constexpr std::string_view kNetworkBlacklistKey = "zt_network_blacklist";
inline constexpr std::string_view kDeviceTypeKey = "zt_device_type";
inline constexpr std::string_view kDeviceModelKey = "zt_device_model";
inline constexpr std::string_view kSignalingServersKey = "zt_signaling_servers";
inline constexpr std::string_view kStunServersKey = "zt_stun_servers";
// Receiving and sending
inline constexpr std::string_view kDestinationKey = "zt_destination";
inline constexpr SettingKey<bool> kQuickSaveSetting{"zt_quick_save", true};
inline constexpr SettingKey<bool> kQuickSaveFromFavoritesSetting{"zt_quick_save_from_favorites",
                                                                 false};
inline constexpr std::string_view kReceivePinKey = "zt_receive_pin";
inline constexpr SettingKey<bool> kSaveToGallerySetting{"zt_save_to_gallery", true};
inline constexpr SettingKey<bool> kSaveToHistorySetting{"zt_save_to_history", true};
inline constexpr SettingKey<bool> kAutoFinishSetting{"zt_auto_finish", false};
inline constexpr SettingKey<bool> kShowCompletedTransferDialogSetting{
    "zt_show_completed_transfer_dialog", false};
inline constexpr std::string_view kSendModeKey = "zt_send_mode";
inline constexpr SettingKey<bool> kShareViaLinkAutoAcceptSetting{"zt_share_via_link_auto_accept",
                                                                 false};
// Appearance, window and behaviour
inline constexpr std::string_view kThemeKey = "zt_theme";
inline constexpr std::string_view kColorKey = "zt_color";
inline constexpr SettingKey<bool> kEnableAnimationsSetting{"zt_enable_animations", true};
inline constexpr SettingKey<bool> kSaveWindowPlacementSetting{"zt_save_window_placement", true};
inline constexpr SettingKey<bool> kMinimizeToTraySetting{"zt_minimize_to_tray", false};
inline constexpr SettingKey<bool> kKeepOnlineInBackgroundSetting{"zt_keep_online_in_background",
                                                                 false};
inline constexpr SettingKey<bool> kAdvancedSettingsSetting{"zt_advanced_settings", false};
inline constexpr std::string_view kWindowOffsetXKey = "zt_window_offset_x";
inline constexpr std::string_view kWindowOffsetYKey = "zt_window_offset_y";
inline constexpr std::string_view kWindowWidthKey = "zt_window_width";
inline constexpr std::string_view kWindowHeightKey = "zt_window_height";
inline constexpr SettingKey<bool> kFloatingCallEnabledSetting{"zt_floating_call_enabled", true};
inline constexpr std::string_view kFloatingCallOffsetXKey = "zt_floating_call_offset_x";
inline constexpr std::string_view kFloatingCallOffsetYKey = "zt_floating_call_offset_y";
// Notifications
inline constexpr SettingKey<bool> kEnableMessageNotificationsSetting{
    "zt_enable_message_notifications", true};
inline constexpr SettingKey<bool> kEnableCallNotificationsSetting{"zt_enable_call_notifications",
                                                                  true};
inline constexpr SettingKey<bool> kShowMessagePreviewSetting{"zt_show_message_preview", true};
inline constexpr SettingKey<bool> kPlayMessageSoundSetting{"zt_play_message_sound", true};
inline constexpr SettingKey<bool> kPlayCallRingtoneSetting{"zt_play_call_ringtone", true};
inline constexpr SettingKey<bool> kVibrateOnMessageSetting{"zt_vibrate_on_message", true};
inline constexpr SettingKey<bool> kVibrateOnCallSetting{"zt_vibrate_on_call", true};
// Avatars and lists
inline constexpr std::string_view kAvatarBase64Key = "zt_avatar_base64";
inline constexpr std::string_view kPeerAvatarCacheKey = "zt_peer_avatar_cache";
inline constexpr std::string_view kFavoritesKey = "zt_favorites";
inline constexpr std::string_view kReceiveHistoryKey = "zt_receive_history";

// Chat data of older versions; start-up imports it and removes the keys in this order.
inline constexpr std::array<std::string_view, 6> kLegacyChatKeys = {
    "zt_chat_conversations", "zt_chat_selected_conversation", "zt_groups",
    "zt_selected_group",     "zt_group_file_transfers",       "zt_group_call_rooms"};

// Names of the enumerations stored by name, in declared order; the first match wins.
inline constexpr std::array<std::string_view, 5> kDeviceTypeNames = {"mobile", "desktop", "web",
                                                                     "headless", "server"};
inline constexpr std::array<std::string_view, 3> kSendModeNames = {"single", "multiple", "link"};
inline constexpr std::array<std::string_view, 3> kThemeModeNames = {"system", "light", "dark"};
inline constexpr std::array<std::string_view, 4> kColorModeNames = {"system", "zentrove", "oled",
                                                                    "yaru"};

enum class SettingKind { boolean, integer, real, text, textList };

enum class SettingEncoding {
  plain,        // the value itself
  enumName,     // one of a fixed list of names; any other text reads as the absent value
  jsonText,     // a text holding JSON (a record or an array)
  recordTexts,  // a text list, each element the JSON text of one record
};

// A missing key reads as an empty list or map.
struct EmptyValue {};

// What a getter answers for a missing key; monostate: no value.
using SettingDefault =
    std::variant<std::monostate, EmptyValue, bool, std::int64_t, double, std::string_view>;

struct SettingKeyInfo {
  std::string_view key;
  SettingKind kind;
  SettingEncoding encoding;
  SettingDefault absent;
  bool setAtStart;  // start-up writes it when missing, so afterwards it is always present
};

// The catalogue entry of a typed key: never written at start, so its absent value shows.
template <PlainSettingValue T>
constexpr SettingKeyInfo plainSetting(SettingKey<T> setting) {
  constexpr SettingKind kind =
      std::is_same_v<T, bool> ? SettingKind::boolean : SettingKind::integer;
  return {setting.key, kind, SettingEncoding::plain, setting.absent, false};
}

inline constexpr auto kSettingKeys = std::to_array<SettingKeyInfo>({
    {kVersionKey, SettingKind::integer, SettingEncoding::plain, {}, true},
    {kShowTokenKey, SettingKind::text, SettingEncoding::plain, {}, true},
    {kSecurityContextKey, SettingKind::text, SettingEncoding::jsonText, {}, true},
    {kAliasKey, SettingKind::text, SettingEncoding::plain, std::string_view("Zentrove"), true},
    plainSetting(kAliasCustomizedSetting),
    {kLocaleKey, SettingKind::text, SettingEncoding::enumName, {}, false},

    plainSetting(kPortSetting),
    plainSetting(kHttpsSetting),
    plainSetting(kDiscoveryTimeoutSetting),
    {kMulticastGroupKey, SettingKind::text, SettingEncoding::plain, std::string_view("224.0.0.167"),
     false},
    {kNetworkWhitelistKey, SettingKind::textList, SettingEncoding::plain, {}, false},
    {kNetworkBlacklistKey, SettingKind::textList, SettingEncoding::plain, {}, false},
    {kDeviceTypeKey, SettingKind::text, SettingEncoding::enumName, {}, false},
    {kDeviceModelKey, SettingKind::text, SettingEncoding::plain, {}, false},
    {kSignalingServersKey, SettingKind::text, SettingEncoding::jsonText, {}, false},
    {kStunServersKey, SettingKind::text, SettingEncoding::jsonText, {}, false},

    {kDestinationKey, SettingKind::text, SettingEncoding::plain, {}, false},
    plainSetting(kQuickSaveSetting),
    plainSetting(kQuickSaveFromFavoritesSetting),
    {kReceivePinKey, SettingKind::text, SettingEncoding::plain, {}, false},
    plainSetting(kSaveToGallerySetting),
    plainSetting(kSaveToHistorySetting),
    plainSetting(kAutoFinishSetting),
    plainSetting(kShowCompletedTransferDialogSetting),
    {kSendModeKey, SettingKind::text, SettingEncoding::enumName, std::string_view("single"), false},
    plainSetting(kShareViaLinkAutoAcceptSetting),

    {kThemeKey, SettingKind::text, SettingEncoding::enumName, std::string_view("system"), false},
    {kColorKey, SettingKind::text, SettingEncoding::enumName, std::string_view("system"), true},
    plainSetting(kEnableAnimationsSetting),
    plainSetting(kSaveWindowPlacementSetting),
    plainSetting(kMinimizeToTraySetting),
    plainSetting(kKeepOnlineInBackgroundSetting),
    plainSetting(kAdvancedSettingsSetting),
    {kWindowOffsetXKey, SettingKind::real, SettingEncoding::plain, {}, false},
    {kWindowOffsetYKey, SettingKind::real, SettingEncoding::plain, {}, false},
    {kWindowWidthKey, SettingKind::real, SettingEncoding::plain, {}, false},
    {kWindowHeightKey, SettingKind::real, SettingEncoding::plain, {}, false},
    plainSetting(kFloatingCallEnabledSetting),
    {kFloatingCallOffsetXKey, SettingKind::real, SettingEncoding::plain, {}, false},
    {kFloatingCallOffsetYKey, SettingKind::real, SettingEncoding::plain, {}, false},

    plainSetting(kEnableMessageNotificationsSetting),
    plainSetting(kEnableCallNotificationsSetting),
    plainSetting(kShowMessagePreviewSetting),
    plainSetting(kPlayMessageSoundSetting),
    plainSetting(kPlayCallRingtoneSetting),
    plainSetting(kVibrateOnMessageSetting),
    plainSetting(kVibrateOnCallSetting),

    {kAvatarBase64Key, SettingKind::text, SettingEncoding::plain, {}, false},
    {kPeerAvatarCacheKey, SettingKind::text, SettingEncoding::jsonText, EmptyValue{}, false},
    {kFavoritesKey, SettingKind::textList, SettingEncoding::recordTexts, EmptyValue{}, false},
    {kReceiveHistoryKey, SettingKind::textList, SettingEncoding::recordTexts, EmptyValue{}, false},
});

// The catalogue entry of a key; a key outside the catalogue does not compile when constant.
constexpr const SettingKeyInfo& settingKey(std::string_view key) {
  for (const SettingKeyInfo& info : kSettingKeys) {
    if (info.key == key) return info;
  }
  throw std::out_of_range("Not a settings key");
}

// A key that start-up always writes is missing (for instance after the file was damaged).
class MissingSettingError : public std::runtime_error {
 public:
  explicit MissingSettingError(std::string_view key);
};

// The last main-window placement; stored as four reals.
struct StoredWindowDimensions {
  double offsetX = 0;
  double offsetY = 0;
  double width = 0;
  double height = 0;
  bool operator==(const StoredWindowDimensions&) const = default;
};

class StoredSettings {
 public:
  explicit StoredSettings(platform::prefs::Preferences& prefs) : _prefs(prefs) {}

  // Every plain setting: the stored value, or the key's absent value when missing.
  template <PlainSettingValue T>
  T get(SettingKey<T> setting) const;
  template <PlainSettingValue T>
  void set(SettingKey<T> setting, std::type_identity_t<T> value);

  // Store, identity and language
  std::string getShowToken() const;
  // The JSON text of the device's security context record.
  std::string getSecurityContext() const;
  std::string getAlias() const;
  // Writes the alias, then whether the user chose it.
  void setAlias(std::string_view alias, bool customized = true);
  // The first of the given language tags (in their declared order) equal to the stored text.
  std::optional<std::string> getLocale(std::span<const std::string_view> languageTags) const;
  // No tag removes the key: the program follows the device language.
  void setLocale(std::optional<std::string_view> languageTag);

  // Network and discovery
  std::string getMulticastGroup() const;
  void setMulticastGroup(std::string_view group);
  // No list removes the key; an empty list is stored as one.
  std::optional<std::vector<std::string>> getNetworkWhitelist() const;
  void setNetworkWhitelist(const std::optional<std::vector<std::string>>& patterns);
  std::optional<std::vector<std::string>> getNetworkBlacklist() const;
  void setNetworkBlacklist(const std::optional<std::vector<std::string>>& patterns);
  // One of kDeviceTypeNames; the setter throws std::invalid_argument for other names.
  std::optional<std::string> getDeviceType() const;
  void setDeviceType(std::string_view typeName);
  std::optional<std::string> getDeviceModel() const;
  void setDeviceModel(std::string_view model);
  // The stored JSON array's texts; nothing when the key is absent.
  std::optional<std::vector<std::string>> getSignalingServers() const;
  std::optional<std::vector<std::string>> getStunServers() const;

  // Receiving and sending
  std::optional<std::string> getDestination() const;
  void setDestination(std::optional<std::string_view> folder);
  std::optional<std::string> getReceivePin() const;
  void setReceivePin(std::optional<std::string_view> pin);
  // One of kSendModeNames.
  std::string getSendMode() const;

  // Appearance, window and behaviour; theme and colour take one of their names.
  std::string getTheme() const;
  void setTheme(std::string_view themeName);
  std::string getColorMode() const;
  void setColorMode(std::string_view colorModeName);
  // Nothing unless all four window keys are present.
  std::optional<StoredWindowDimensions> getWindowLastDimensions() const;
  void setWindowOffsetX(double x);
  void setWindowOffsetY(double y);
  void setWindowWidth(double width);
  void setWindowHeight(double height);
  std::optional<double> getFloatingCallOffsetX() const;
  void setFloatingCallOffsetX(double x);
  std::optional<double> getFloatingCallOffsetY() const;
  void setFloatingCallOffsetY(double y);

  // Avatars and lists
  std::optional<std::string> getAvatarBase64() const;
  // Stored trimmed; nothing or blank text removes the key.
  void setAvatarBase64(std::optional<std::string_view> base64);
  // The stored JSON array text of the peer avatar cache; nothing removes the key.
  std::optional<std::string> getPeerAvatarCache() const;
  void setPeerAvatarCache(std::optional<std::string_view> json);
  // One JSON object text per record, in stored order; absent reads as empty.
  std::vector<std::string> getFavorites() const;
  void setFavorites(const std::vector<std::string>& favorites);
  std::vector<std::string> getReceiveHistory() const;
  void setReceiveHistory(const std::vector<std::string>& entries);

 private:
  std::optional<std::string> nameOf(std::string_view key,
                                    std::span<const std::string_view> names) const;
  void setName(std::string_view key, std::string_view name,
               std::span<const std::string_view> names);
  void setOrRemove(std::string_view key, std::optional<std::string_view> value);
  void setOrRemove(std::string_view key, const std::optional<std::vector<std::string>>& value);
  std::optional<std::vector<std::string>> textArray(std::string_view key) const;

  platform::prefs::Preferences& _prefs;
};

}  // namespace zt::app
