#pragma once
// Owns SettingsState: built from the settings file once, when the service is made, and the only
// way the screens change those settings. Every setter first writes its key (off the home loop,
// after the writes started before it), then publishes a copy of the state that differs in that
// field; a write that fails publishes nothing and reaches the caller. Setters store their value
// as given, without trimming or range checks. The service never re-reads the file.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/model/settings/settings_state.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/model/device_type.h"
#include "platform/state/notifier.h"

namespace zt::app {

// A plain setting the state carries exactly as stored, and its field.
template <PlainSettingValue T>
struct StateSetting {
  SettingKey<T> setting;
  T SettingsState::*field;
};

// The state's plain settings: the service reads each into its field and set() writes any of
// them. Quick save and quick save from favourites are not here: they are fixed while the
// program runs.
inline constexpr auto kStateBooleans = std::to_array<StateSetting<bool>>({
    {kSaveToGallerySetting, &SettingsState::saveToGallery},
    {kSaveToHistorySetting, &SettingsState::saveToHistory},
    {kShowCompletedTransferDialogSetting, &SettingsState::showCompletedTransferDialog},
    {kAutoFinishSetting, &SettingsState::autoFinish},
    {kMinimizeToTraySetting, &SettingsState::minimizeToTray},
    {kHttpsSetting, &SettingsState::https},
    {kSaveWindowPlacementSetting, &SettingsState::saveWindowPlacement},
    {kEnableAnimationsSetting, &SettingsState::enableAnimations},
    {kShareViaLinkAutoAcceptSetting, &SettingsState::shareViaLinkAutoAccept},
    {kAdvancedSettingsSetting, &SettingsState::advancedSettings},
    {kKeepOnlineInBackgroundSetting, &SettingsState::keepOnlineInBackground},
});
inline constexpr auto kStateIntegers = std::to_array<StateSetting<std::int64_t>>({
    {kPortSetting, &SettingsState::port},
    {kDiscoveryTimeoutSetting, &SettingsState::discoveryTimeout},
});

class SettingsService : public platform::state::Notifier<SettingsState> {
 public:
  // Puts quick save back on, quick save from favourites off and the receive PIN away when the
  // file says otherwise (those writes are started, not waited for), and builds the state from
  // the stored settings with exactly those three values. Throws when a stored value has the
  // wrong kind.
  SettingsService(PersistenceService& persistence, PersistenceWriter writer);

  // Any setting of kStateBooleans or kStateIntegers. Throws std::invalid_argument, before
  // writing, for another key.
  template <PlainSettingValue T>
  asio::awaitable<void> set(SettingKey<T> setting, std::type_identity_t<T> value);

  asio::awaitable<void> setAlias(std::string alias);
  // A fresh default alias from the device model, stored as not chosen by the user.
  asio::awaitable<std::string> regenerateDefaultAlias();
  asio::awaitable<void> setTheme(ThemeMode theme);
  asio::awaitable<void> setColorMode(ColorMode colorMode);
  // One of kSupportedLanguageTags, or none to follow the device language (removes the key).
  // Storing the choice is all: applying it to the texts is the caller's step. Throws
  // std::invalid_argument, before writing, for a tag that is not supported.
  asio::awaitable<void> setLocale(std::optional<std::string> languageTag);
  asio::awaitable<void> setMulticastGroup(std::string group);
  // No list removes the key; an empty list is a list.
  asio::awaitable<void> setNetworkWhitelist(std::optional<std::vector<std::string>> patterns);
  asio::awaitable<void> setNetworkBlacklist(std::optional<std::vector<std::string>> patterns);
  // No folder removes the key: received files go to the default download folder.
  asio::awaitable<void> setDestination(std::optional<std::string> folder);
  // Unless the user chose the alias, these also store (and publish) the default alias for the
  // device model: the new one, or for a type change the current one.
  asio::awaitable<void> setDeviceModel(std::string model);
  asio::awaitable<void> setDeviceType(common::DeviceType type);

 private:
  static SettingsState init(PersistenceService& persistence, const PersistenceWriter& writer);

  StoredSettings& settings() const { return _persistence.settings(); }

  PersistenceService& _persistence;
  PersistenceWriter _writer;
};

}  // namespace zt::app
