#pragma once
// The server's group routes: group-upsert, group-sync, group-leave and group-message. A
// fingerprint named in a body speaks for a device only when the request proves it: over HTTPS
// the client certificate must carry that fingerprint; over plain HTTP the caller's address must
// be the nearby device's of that fingerprint or the member's recorded in this device's own copy
// (never one from the received body). Copies are taken only from the group's owner.

#include <memory>

#include "app/provider/network/server/server_service.h"
#include "platform/state/container.h"

namespace zt::app {

// A group body is a group of a few hundred members at most.
inline constexpr std::size_t kMaxGroupBodyBytes = 1024 * 1024;

// Installs the four routes on every server start, reaching the services through container.
RouteInstaller groupRouteInstaller(platform::state::Container& container);

}  // namespace zt::app
