#pragma once
// The server's one-to-one call routes: call-invite, call-answer, call-hangup and the three
// media routes. A message about a held session is taken only from that session's peer: over
// HTTPS its client certificate must carry the peer's fingerprint, over plain HTTP the request
// must come from the peer's address. An invite must come from the device it names.

#include "app/provider/network/server/server_service.h"
#include "platform/state/container.h"

namespace zt::app {

// A call body holds an SDP at most: a few kilobytes.
inline constexpr std::size_t kMaxCallBodyBytes = 256 * 1024;

// Installs the six routes on every server start, reaching the call service through container.
RouteInstaller callRouteInstaller(platform::state::Container& container);

}  // namespace zt::app
