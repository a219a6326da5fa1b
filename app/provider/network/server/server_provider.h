#pragma once
// serverProvider serves the one ServerService of a container. Its hooks come from
// serverHooksProvider: by default the settings-side services (settings, identity, favourites,
// receive history, profile avatar); start-up overrides it to add discovery, chat and the window.
// Every change of the server state is handed on to this device's description.

#include <memory>

#include "app/provider/network/server/server_hooks.h"
#include "app/provider/network/server/server_service.h"
#include "platform/state/container.h"

namespace zt::app {

// What a start reads: the current settings, the effective device type and model, the stored
// identity and the profile avatar.
ServerSettings readServerSettings(platform::state::Ref& ref);

// The hooks that the settings-side services can answer; the rest keep their no-ops.
ServerHooks makeSettingsServerHooks(platform::state::Ref& ref);

// Sets the server input of the device description from a server state.
void publishServerState(platform::state::Ref& ref, const std::optional<ServerState>& state);

inline const platform::state::Provider<ServerHooks> serverHooksProvider{
    [](platform::state::Ref& ref) { return makeSettingsServerHooks(ref); }};

inline const platform::state::NotifierProvider<ServerService> serverProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<ServerService>(ref.home().executor(),
                                             ref.read(serverHooksProvider));
    },
    [](platform::state::Ref& ref, const std::optional<ServerState>&,
       const std::optional<ServerState>& next) { publishServerState(ref, next); }};

}  // namespace zt::app
