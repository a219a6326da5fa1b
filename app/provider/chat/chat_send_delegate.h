#pragma once
// The chat's side of the send notifier: an outgoing session is written as chat messages before
// its request goes out and finalised at its end status. Runs on the container's home loop,
// where the notifier lives.

#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/network/send/send_delegate.h"
#include "platform/state/container.h"

namespace zt::app {

// The container must outlive the send notifier.
class ChatSendDelegate : public NullSendDelegate {
 public:
  explicit ChatSendDelegate(platform::state::Container& container) : _container(container) {}

  asio::awaitable<void> registerOutgoingSession(OutgoingSessionRegistration registration) override;
  // Not awaited; a failure is logged.
  void finalizeOutgoingSession(std::string sessionId, common::SessionStatus status,
                               SendingFiles files) override;

 protected:
  platform::state::Container& _container;
};

OutgoingChatFile outgoingChatFileOf(const CrossFile& file);

}  // namespace zt::app
