/*
 * Derives what the worker isolates need to know about the server from the settings, the avatar and
 * the server's state. startSyncState gives the full first state; afterwards
 * syncServerStateWithWorkers compares the values from wantedServerValues with the current ones and
 * dispatches only a difference.
 */
#include "app/provider/settings/parent_isolate_sync.h"

#include <exception>

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/settings/settings_provider.h"
#include "common/model/ports.h"
#include "common/src/isolate/isolate_controller.h"

namespace zt::app {

namespace {

common::ProtocolType protocolOf(bool https) {
  return https ? common::ProtocolType::https : common::ProtocolType::http;
}

}  // namespace

common::SyncState startSyncState(const SettingsState& settings,
                                 const platform::crypto::StoredSecurityContext& securityContext,
                                 const DeviceInfoResult& deviceInfo,
                                 const std::optional<std::string>& profileAvatar) {
  common::SyncState s;
  s.securityContext = securityContext;
  s.deviceInfo = deviceInfo;
  s.alias = settings.alias;
  s.avatarBase64 = profileAvatar;
  s.avatarHash = computeAvatarHash(profileAvatar);
  s.port = common::usablePort(settings.port);
  s.networkWhitelist = settings.networkWhitelist;
  s.networkBlacklist = settings.networkBlacklist;
  s.protocol = protocolOf(settings.https);
  s.multicastGroup = settings.multicastGroup;
  s.discoveryTimeout = settings.discoveryTimeout;
  // Both flags are fixed here because no ServerState is passed in; wantedServerValues derives its
  // own from the server.
  s.serverRunning = true;
  s.download = false;
  return s;
}

common::SyncServerValues wantedServerValues(const std::optional<ServerState>& server,
                                            const SettingsState& settings,
                                            const std::optional<std::string>& profileAvatar) {
  if (!server) {
    // The values are matched by position, and the compiler would not notice the two closing flags
    // being swapped: first whether a server runs, then whether it has a webSendState.
    return common::SyncServerValues{settings.alias,
                                    profileAvatar,
                                    computeAvatarHash(profileAvatar),
                                    common::usablePort(settings.port),
                                    protocolOf(settings.https),
                                    false,
                                    false};
  }
  // With a server, alias, port and protocol come from its state, so settings edited meanwhile do
  // not show in them. The profile avatar only fills in where the server has none.
  return common::SyncServerValues{
      server->alias,
      server->avatarBase64 ? server->avatarBase64 : profileAvatar,
      server->avatarHash ? server->avatarHash : computeAvatarHash(profileAvatar),
      server->port,
      protocolOf(server->https),
      true,
      server->webSendState.has_value()};
}

void syncServerStateWithWorkers(platform::state::Ref& ref,
                                const std::optional<ServerState>& server) {
  try {
    const common::SyncServerValues wanted =
        wantedServerValues(server, ref.read(settingsProvider), ref.read(profileAvatarProvider));
    // Refers to the provider's own value, so it is used only before the dispatch that may replace
    // it.
    const common::SyncState& current = ref.read(common::parentIsolateProvider).syncState;
    if (common::SyncServerValues::of(current) == wanted) return;
    ref.dispatch(common::parentIsolateProvider, common::IsolateSyncServerStateAction(wanted));
  } catch (...) {
    // A failed read or dispatch is reported here and does not reach the caller.
    ref.reportError(std::current_exception(), {});
  }
}

}  // namespace zt::app
