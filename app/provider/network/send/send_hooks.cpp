/*
 * Fills the unset hooks of a copy with logging no-ops, so that callers can invoke every hook
 * without testing it first.
 */
#include "app/provider/network/send/send_hooks.h"

#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Send");
}  // namespace

SendHooks SendHooks::withDefaults() const {
  // Works on a copy: the hooks it is called on keep their empty members, and those already set are
  // carried over as they are.
  SendHooks h = *this;
  if (!h.ownDevice) {
    h.ownDevice = [] {
      kLog.fine("No own device description hooked up");
      return common::Device{};
    };
  }
  if (!h.sendMode) h.sendMode = [] { return SendMode::single; };
  if (!h.registerOutgoingSession) {
    h.registerOutgoingSession = [](OutgoingSessionRegistration r) -> asio::awaitable<void> {
      // Nothing is awaited here, so the caller continues at once.
      kLog.fine("Chat not hooked up: outgoing session " + r.sessionId + " not recorded");
      co_return;
    };
  }
  if (!h.finalizeOutgoingSession) {
    h.finalizeOutgoingSession = [](std::string sessionId, common::SessionStatus) {
      kLog.fine("Chat not hooked up: outgoing session " + sessionId + " not finalised");
    };
  }
  if (!h.clearSelection) {
    h.clearSelection = [] { kLog.fine("Send selection not hooked up: nothing cleared"); };
  }
  return h;
}

}  // namespace zt::app
