#pragma once
// The floating window's commands as the core loop runs them: the one-to-one call's actions,
// the group room commands, the floating message and the selection of a call's or message's
// conversation in the main window. Each runs on the container's home loop.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>

#include "app/model/floating_call/desktop_floating_call_state.h"
#include "app/model/floating_call/floating_group_call_view.h"
#include "app/model/group/group.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

namespace asio = boost::asio;

// The group of this id as stored, else one made from the first live room of that group.
std::optional<Group> resolveFloatingGroup(const std::map<std::string, Group>& groups,
                                          const FloatingGroupCallView& rooms,
                                          const std::string& groupId);

// Selects the target's conversation (creating it when needed) and returns the target as it
// resolved, or nothing when there is nothing to select.
asio::awaitable<std::optional<DesktopFloatingCallOpenTarget>> prepareFloatingOpenTarget(
    platform::state::Container& c, DesktopFloatingCallOpenTarget target);

}  // namespace zt::app
