#pragma once
// The server's ten group-call routes. Each reads its body, runs its checks in order (the group
// or room exists, the sender is who the room says may send this and the request proves it, the
// device is free for an invitation) and only then hands the message to the group call service,
// answering 200 once the service has applied it. A failure of the service answers 409 with its
// text.

#include <cstddef>

#include "app/provider/network/server/server_service.h"
#include "platform/state/container.h"

namespace zt::app {

// A room snapshot of six participants, or one SDP: far below this.
inline constexpr std::size_t kMaxGroupCallBodyBytes = 1024 * 1024;

RouteInstaller groupCallRouteInstaller(platform::state::Container& container);

}  // namespace zt::app
