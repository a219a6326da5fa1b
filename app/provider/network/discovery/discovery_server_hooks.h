#pragma once
// The server's discovery hooks: a registering peer enters the nearby-device list, its line
// goes to the discovery log, and the server's announcement request reaches the multicast
// worker. Start-up adds them to the server's hooks.

#include "app/provider/network/server/server_hooks.h"
#include "platform/state/container.h"

namespace zt::app {

// base with registerDevice, addDiscoveryLog and sendMulticastAnnouncement set.
ServerHooks withDiscoveryServerHooks(ServerHooks base, platform::state::Ref& ref);

}  // namespace zt::app
