#pragma once
// What the send side needs of the rest of the program: this device's description, the send
// mode, the chat's record of outgoing sessions and the send selection. NullSendDelegate
// answers every need with a fine-level log, so sending works before (and in tests without)
// those services; start-up hands the notifier the program's delegate.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>
#include <vector>

#include "app/model/send/cross_file.h"
#include "app/model/send/send_session_state.h"
#include "app/model/settings/settings_state.h"
#include "common/model/device.h"
#include "common/model/dto/file_status.h"
#include "common/model/dto/session_status.h"

namespace zt::app {

namespace asio = boost::asio;

// The chat's record of one outgoing session, made before its request is sent.
struct OutgoingSessionRegistration {
  SendingFiles files{};  // the session's records, in file order
  std::string sessionId{};
  common::Device target{};
};

class SendDelegate {
 public:
  virtual ~SendDelegate() = default;

  // This device as peers see it (alias, version, model, type, fingerprint, port, https,
  // download).
  virtual common::Device ownDevice() = 0;
  virtual SendMode sendMode() = 0;
  virtual asio::awaitable<void> registerOutgoingSession(
      OutgoingSessionRegistration registration) = 0;
  // At every end status of a registered session; returns at once, the chat runs it in its own
  // time. The session's records (shared) give each file message its own file's outcome.
  virtual void finalizeOutgoingSession(std::string sessionId, common::SessionStatus status,
                                       SendingFiles files) = 0;
  // Empties the send selection.
  virtual void clearSelection() = 0;
};

// An empty device, the single send mode, and a logged no-op for every side effect.
class NullSendDelegate : public SendDelegate {
 public:
  common::Device ownDevice() override;
  SendMode sendMode() override { return SendMode::single; }
  asio::awaitable<void> registerOutgoingSession(OutgoingSessionRegistration registration) override;
  void finalizeOutgoingSession(std::string sessionId, common::SessionStatus status,
                               SendingFiles files) override;
  void clearSelection() override;
};

}  // namespace zt::app
