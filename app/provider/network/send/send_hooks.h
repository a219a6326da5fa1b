#pragma once
// What the send side needs of the rest of the program: this device's description, the send
// mode, the chat's record of outgoing sessions and the send selection. Every hook has a
// default that logs at fine level, so sending works before (and in tests without) those
// services; start-up plugs the real ones in.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "app/model/send/cross_file.h"
#include "app/model/settings/settings_state.h"
#include "common/model/device.h"
#include "common/model/dto/session_status.h"

namespace zt::app {

namespace asio = boost::asio;

// The chat's record of one outgoing session, made before its request is sent.
struct OutgoingSessionRegistration {
  std::vector<std::string> fileIds{};  // in file order
  std::vector<CrossFile> files{};
  std::string sessionId{};
  common::Device target{};
};

struct SendHooks {
  // This device as peers see it (alias, version, model, type, fingerprint, port, https,
  // download).
  std::function<common::Device()> ownDevice;
  std::function<SendMode()> sendMode;
  std::function<asio::awaitable<void>(OutgoingSessionRegistration)> registerOutgoingSession;
  // Not awaited by the caller; the chat runs it in its own time.
  std::function<void(std::string sessionId, common::SessionStatus status)> finalizeOutgoingSession;
  // Empties the send selection.
  std::function<void()> clearSelection;

  // Every hook left empty gets its logging no-op.
  SendHooks withDefaults() const;
};

}  // namespace zt::app
