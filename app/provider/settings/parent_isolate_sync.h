#pragma once
// The UI side's part in keeping the workers' settings snapshot current: the start snapshot
// built from the settings, and the rule by which a change of the server's state reaches the
// workers. The controller itself (IsolateController, parentIsolateProvider and its actions)
// lives with the worker machinery in common/src/isolate; include it where it is used.

#include <optional>
#include <string>

#include "app/model/server/server_state.h"
#include "app/model/settings/device_info_result.h"
#include "app/model/settings/settings_state.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/state/container.h"

namespace zt::common {
struct SyncState;
struct SyncServerValues;
}  // namespace zt::common

namespace zt::app {

// The start snapshot: the settings' values, a running server on the configured port and
// protocol, no browser share. The fixed fields (init, token, client factory) are the caller's.
common::SyncState startSyncState(const SettingsState& settings,
                                 const platform::crypto::StoredSecurityContext& securityContext,
                                 const DeviceInfoResult& deviceInfo,
                                 const std::optional<std::string>& profileAvatar);

// The seven values the workers should see: the running server's (the profile avatar filling in
// for a server without one), or, with the server stopped, the settings' with serverRunning and
// download false.
common::SyncServerValues wantedServerValues(const std::optional<ServerState>& server,
                                            const SettingsState& settings,
                                            const std::optional<std::string>& profileAvatar);

// The server provider's change hook: dispatches IsolateSyncServerStateAction when the wanted
// values differ from the snapshot's. A failure goes to the container's error handler.
void syncServerStateWithWorkers(platform::state::Ref& ref,
                                const std::optional<ServerState>& server);

}  // namespace zt::app
