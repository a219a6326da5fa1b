#pragma once
// The 28 settings the rest of the UI program reacts to, as one immutable record. Built from the
// settings file at start and replaced whole by every setter of SettingsService; copies differ
// through with(&SettingsState::field, value), which can set an optional field back to absent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model/device_type.h"
#include "platform/json/codec.h"

namespace zt::app {

enum class ThemeMode { system, light, dark };
ZT_JSON_ENUM(ThemeMode, system, light, dark)
ZT_JSON_ENUM_DEFAULT(ThemeMode, system)

// The colour schemes: the system's accent colours, the program's own, dark on a black
// surface, and yaru.
enum class ColorMode { system, zentrove, oled, yaru };
ZT_JSON_ENUM(ColorMode, system, zentrove, oled, yaru)
ZT_JSON_ENUM_DEFAULT(ColorMode, system)

// How a selection is sent: to one device, to several, or as a browser link.
enum class SendMode { single, multiple, link };
ZT_JSON_ENUM(SendMode, single, multiple, link)
ZT_JSON_ENUM_DEFAULT(SendMode, single)

// The language tags of the supported languages, in their declared order. The locale setting
// is carried as one of these texts.
inline constexpr std::array<std::string_view, 26> kSupportedLanguageTags = {
    "en", "ar", "bn",    "de",    "es-ES", "fa", "fr", "hi", "id", "it", "ja",    "ko",    "ms",
    "nl", "pl", "pt-BR", "pt-PT", "ru",    "th", "tr", "uk", "ur", "vi", "zh-CN", "zh-HK", "zh-TW"};

struct SettingsState {
  std::string showToken{};
  std::string alias{};
  ThemeMode theme = ThemeMode::system;
  ColorMode colorMode = ColorMode::system;
  std::optional<std::string> locale{};  // absent: the device language
  std::int64_t port = 0;
  std::optional<std::vector<std::string>> networkWhitelist{};
  std::optional<std::vector<std::string>> networkBlacklist{};
  std::string multicastGroup{};
  std::optional<std::string> destination{};  // absent: the default download folder
  bool saveToGallery = false;
  bool saveToHistory = false;
  bool quickSave = false;
  bool quickSaveFromFavorites = false;
  bool showCompletedTransferDialog = false;
  std::optional<std::string> receivePin{};
  bool autoFinish = false;
  bool minimizeToTray = false;
  bool https = false;
  SendMode sendMode = SendMode::single;
  bool saveWindowPlacement = false;
  bool enableAnimations = false;
  std::optional<common::DeviceType> deviceType{};  // absent: the platform's own type
  std::optional<std::string> deviceModel{};        // absent: the platform's own model
  bool shareViaLinkAutoAccept = false;
  std::int64_t discoveryTimeout = 0;  // milliseconds
  bool advancedSettings = false;
  bool keepOnlineInBackground = false;

  template <class Field, class Value>
  SettingsState with(Field SettingsState::*field, Value&& value) const {
    SettingsState copy = *this;
    copy.*field = std::forward<Value>(value);
    return copy;
  }

  bool operator==(const SettingsState&) const = default;
};
ZT_JSON_RECORD(SettingsState,
               (showToken, alias, theme, colorMode, locale, port, networkWhitelist,
                networkBlacklist, multicastGroup, destination, saveToGallery, saveToHistory,
                quickSave, quickSaveFromFavorites, showCompletedTransferDialog, receivePin,
                autoFinish, minimizeToTray, https, sendMode, saveWindowPlacement, enableAnimations,
                deviceType, deviceModel, shareViaLinkAutoAccept, discoveryTimeout, advancedSettings,
                keepOnlineInBackground))

}  // namespace zt::app

// "ColorMode.oled"
template <>
struct zt::platform::json::Codec<zt::app::ColorMode> {
  static std::string text(zt::app::ColorMode mode);
};
