#pragma once
// The running server's state. httpServer, port, https and pinAttempts are those of the start
// for the life of one server; the rest changes through copies.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/server/receive_session_state.h"
#include "app/model/server/web_send_state.h"
#include "platform/json/linked_map.h"

namespace zt::app {

class SimpleServer;

struct ServerState {
  std::shared_ptr<SimpleServer> httpServer{};
  std::string alias{};
  std::optional<std::string> avatarBase64{};
  std::optional<std::string> avatarHash{};
  int port = 0;
  bool https = false;
  std::optional<ReceiveSessionState> session{};
  platform::json::LinkedMap<std::string, ReceiveSessionState> sessions{};
  std::optional<std::string> activeSessionId{};
  std::optional<WebSendState> webSendState{};
  // The one changeable part: the PIN check counts failures in place, without a new state.
  std::shared_ptr<std::map<std::string, int>> pinAttempts =
      std::make_shared<std::map<std::string, int>>();

  bool operator==(const ServerState&) const = default;
};

// Never prints the avatar, and only the ids of the sessions.
std::string toString(const ServerState& state);

}  // namespace zt::app
