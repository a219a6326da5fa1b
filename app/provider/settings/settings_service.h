#pragma once
// Owns SettingsState: built from the settings file once, when the service is made, and the only
// way the screens change those settings. Every setter first writes its key (off the home loop,
// after the writes started before it), then publishes a copy of the state that differs in that
// field; a write that fails publishes nothing and reaches the caller. Setters store their value
// as given, without trimming or range checks. The service never re-reads the file.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/settings/settings_state.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/model/device_type.h"
#include "platform/state/notifier.h"

namespace zt::app {

class SettingsService : public platform::state::Notifier<SettingsState> {
 public:
  // Puts quick save back on, quick save from favourites off and the receive PIN away when the
  // file says otherwise (those writes are started, not waited for), and builds the state from
  // the stored settings with exactly those three values. Throws when a stored value has the
  // wrong kind.
  SettingsService(PersistenceService& persistence, PersistenceWriter writer);

  asio::awaitable<void> setAlias(std::string alias);
  // A fresh default alias from the device model, stored as not chosen by the user.
  asio::awaitable<std::string> regenerateDefaultAlias();
  asio::awaitable<void> setTheme(ThemeMode theme);
  asio::awaitable<void> setColorMode(ColorMode colorMode);
  // One of kSupportedLanguageTags, or none to follow the device language (removes the key).
  // Storing the choice is all: applying it to the texts is the caller's step. Throws
  // std::invalid_argument, before writing, for a tag that is not supported.
  asio::awaitable<void> setLocale(std::optional<std::string> languageTag);
  asio::awaitable<void> setPort(std::int64_t port);
  asio::awaitable<void> setDiscoveryTimeout(std::int64_t millis);
  asio::awaitable<void> setMulticastGroup(std::string group);
  // No list removes the key; an empty list is a list.
  asio::awaitable<void> setNetworkWhitelist(std::optional<std::vector<std::string>> patterns);
  asio::awaitable<void> setNetworkBlacklist(std::optional<std::vector<std::string>> patterns);
  // No folder removes the key: received files go to the default download folder.
  asio::awaitable<void> setDestination(std::optional<std::string> folder);
  asio::awaitable<void> setHttps(bool https);
  asio::awaitable<void> setMinimizeToTray(bool on);
  asio::awaitable<void> setSaveWindowPlacement(bool on);
  asio::awaitable<void> setEnableAnimations(bool on);
  asio::awaitable<void> setKeepOnlineInBackground(bool on);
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
