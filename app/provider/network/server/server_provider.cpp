/*
 * Connects the server to the app's state container in both directions. Inwards,
 * SettingsServerDelegate reads settings, identity and favourites through its Ref at each call,
 * keeping no copies, and sends received items to the history. Outwards, publishServerState reduces
 * each new server state to the few values the device description needs.
 */
#include "app/provider/network/server/server_provider.h"

#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/device_info/device_full_info_inputs.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/favorites/favorites_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/persistence/persistence_service.h"
#include "app/provider/receive_history/receive_history_service.h"
#include "app/provider/settings/settings_provider.h"
#include "common/model/ports.h"
#include "platform/json/timestamp.h"

namespace zt::app {

namespace state = platform::state;

// Gathers one snapshot from four providers; later changes to them do not reach the returned
// struct. The stored port goes through usablePort first, so a start does not see the raw number.
ServerSettings readServerSettings(state::Ref& ref) {
  const SettingsState& settings = ref.read(settingsProvider);
  const DeviceInfoResult& device = ref.read(deviceInfoProvider);
  ServerSettings out;
  out.alias = settings.alias;
  out.https = settings.https;
  out.port = common::usablePort(settings.port);
  out.destination = settings.destination;
  out.showToken = settings.showToken;
  out.deviceModel = device.deviceModel;
  out.deviceType = device.deviceType;
  out.securityContext = ref.read(persistenceProvider).get().securityContext();
  out.avatarBase64 = ref.read(profileAvatarProvider);
  return out;
}

ServerSettings SettingsServerDelegate::readSettings() {
  return readServerSettings(_ref);
}

// The first favourite with this fingerprint decides; an unknown one gives none.
std::optional<std::string> SettingsServerDelegate::favoriteAlias(const std::string& fingerprint) {
  for (const FavoriteDevice& favorite : _ref.read(favoritesProvider)) {
    if (favorite.fingerprint == fingerprint) return favorite.alias;
  }
  return std::nullopt;
}

// Compares addresses as exact text and walks the list on each call, which happens at every
// accepted connection, so keep it cheap.
bool SettingsServerDelegate::isKnownPeer(const std::string& ip) {
  for (const FavoriteDevice& favorite : _ref.read(favoritesProvider)) {
    if (favorite.ip == ip) return true;
  }
  return false;
}

asio::awaitable<void> SettingsServerDelegate::addHistoryEntry(ReceivedHistoryEntry entry) {
  // The action takes its values by position, with isMessage ahead of path and savedToGallery,
  // unlike the field order of the entry.
  AddHistoryEntryAction action(std::move(entry.id), std::move(entry.fileName), entry.fileSize,
                               entry.fileType, entry.isMessage, std::move(entry.path),
                               entry.savedToGallery, std::move(entry.senderAlias),
                               platform::json::fromEpochMillis(entry.timestampMillis));
  auto adding = _ref.dispatchAsync(receiveHistoryProvider, std::move(action));
  co_await std::move(adding);
}

void publishServerState(state::Ref& ref, const std::optional<ServerState>& server) {
  // Stays empty when the server is stopped, and setting that empty input below clears the values
  // of the previous run.
  std::optional<ServerStateInput> input;
  if (server) {
    input = ServerStateInput{
        .alias = server->alias,
        .avatarBase64 = server->avatarBase64,
        .avatarHash = server->avatarHash,
        .port = server->port,
        .https = server->https,
        .webShareActive = server->webSendState.has_value(),
    };
  }
  ref.notifier(serverInputProvider).set(std::move(input));
}

}  // namespace zt::app
