/*
 * Renders the server state as one log line. The current session is written in full through its own
 * toString, while the session map is reduced to ids and the avatar and browser share to whether
 * they are present.
 */
#include "app/model/server/server_state.h"

namespace zt::app {

std::string toString(const ServerState& s) {
  std::string ids;
  for (const auto& [id, session] : s.sessions) {
    if (!ids.empty()) ids += ", ";
    ids += id;
  }
  std::string attempts = "{";
  // The counter map is held by pointer, so a null one is allowed for and prints "{}", just like an
  // empty map.
  if (s.pinAttempts) {
    bool first = true;
    for (const auto& [ip, count] : *s.pinAttempts) {
      if (!first) attempts += ", ";
      first = false;
      attempts += ip + ": " + std::to_string(count);
    }
  }
  attempts += "}";
  return "ServerState(alias: " + s.alias +
         ", avatarBase64: " + (s.avatarBase64 ? "<set>" : "<null>") +
         ", avatarHash: " + s.avatarHash.value_or("null") + ", port: " + std::to_string(s.port) +
         ", https: " + (s.https ? "true" : "false") +
         ", activeSessionId: " + s.activeSessionId.value_or("null") +
         ", session: " + (s.session ? toString(*s.session) : "null") + ", sessions: <" + ids +
         ">, webSendState: " + (s.webSendState ? "WebSendState(...)" : "null") +
         ", pinAttempts: " + attempts + ")";
}

}  // namespace zt::app
