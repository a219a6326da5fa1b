/*
 * Stands in for the program's services with empty answers and a fine-level log line, so a session
 * can run through without a chat or a selection.
 */
#include "app/provider/network/send/send_delegate.h"

#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Send");
}  // namespace

common::Device NullSendDelegate::ownDevice() {
  kLog.fine("No own device description hooked up");
  return common::Device{};
}

// Completes without suspending, so the caller goes straight on to its request.
asio::awaitable<void> NullSendDelegate::registerOutgoingSession(
    OutgoingSessionRegistration registration) {
  kLog.fine("Chat not hooked up: outgoing session " + registration.sessionId + " not recorded");
  co_return;
}

void NullSendDelegate::finalizeOutgoingSession(std::string sessionId, common::SessionStatus,
                                               SendingFiles) {
  kLog.fine("Chat not hooked up: outgoing session " + sessionId + " not finalised");
}

void NullSendDelegate::clearSelection() {
  kLog.fine("Send selection not hooked up: nothing cleared");
}

}  // namespace zt::app
