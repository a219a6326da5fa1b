#pragma once
// The browser share: what a browser may fetch from this device, and the browsers that asked.
// Nothing in the program creates one yet; the server's share routes refuse while it is absent.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/model/dto/file_dto.h"
#include "platform/json/linked_map.h"

namespace zt::app {

// A waiting browser's decision: the first value sent decides (true accepts).
class WebSendDecision {
 public:
  using Listener = std::function<void(bool)>;
  void listen(Listener listener) {
    if (_value) {
      listener(*_value);
    } else {
      _listener = std::move(listener);
    }
  }
  void send(bool accepted) {
    if (_value) return;
    _value = accepted;
    if (auto listener = std::exchange(_listener, {})) listener(accepted);
  }

 private:
  std::optional<bool> _value;
  Listener _listener;
};

struct WebSendSession {
  std::string sessionId{};
  std::shared_ptr<WebSendDecision> responseHandler{};
  std::string ip{};
  std::string deviceInfo{};
  bool operator==(const WebSendSession&) const = default;
};

struct WebSendFile {
  common::FileDto file{};
  std::optional<std::string> asset{};
  std::optional<std::string> path{};
  std::optional<std::vector<std::uint8_t>> bytes{};
  bool operator==(const WebSendFile&) const = default;
};

struct WebSendState {
  platform::json::LinkedMap<std::string, WebSendSession> sessions{};
  platform::json::LinkedMap<std::string, WebSendFile> files{};
  bool autoAccept = false;
  std::optional<std::string> pin{};
  // Shared on purpose: the PIN check counts failures in place, without a new state.
  std::shared_ptr<std::map<std::string, int>> pinAttempts =
      std::make_shared<std::map<std::string, int>>();
  bool operator==(const WebSendState&) const = default;
};

// A copy of the state whose session under the id is replaced by fn(session); unchanged when
// there is no such session.
template <class Fn>
WebSendState updateSession(const WebSendState& state, const std::string& sessionId, Fn fn) {
  WebSendState next = state;
  auto it = next.sessions.find(sessionId);
  if (it != next.sessions.end()) it->second = fn(it->second);
  return next;
}

}  // namespace zt::app
