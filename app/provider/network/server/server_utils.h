#pragma once
// The accessors through which route handlers read and change the running server's state.
// Every change replaces the whole state in one step; with no server running it is dropped.

#include <functional>
#include <optional>

#include "app/model/server/server_state.h"

namespace zt::app {

struct ServerUtils {
  using Update = std::function<ServerState(const ServerState&)>;

  // Throws std::logic_error when no server runs.
  std::function<const ServerState&()> getState;
  std::function<const ServerState*()> getStateOrNull;
  // Installs update(current) and notifies; false when no server runs.
  std::function<bool(const Update&)> setState;
};

}  // namespace zt::app
