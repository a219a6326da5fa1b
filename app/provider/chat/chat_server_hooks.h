#pragma once
// Connects the chat to the server's routes and to the send side: fills the chat hooks of
// ServerHooks with the chat actions, and offers the two calls the send side reports through.
// Everything runs on the container's home loop, where the server and the send notifier live.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>
#include <vector>

#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/network/server/server_hooks.h"
#include "common/model/device.h"
#include "common/model/dto/file_status.h"
#include "common/model/dto/session_status.h"
#include "platform/state/container.h"

namespace zt::app {

// Sets ensureGroupConversation, addIncomingTextMessage, addIncomingFileMessages,
// addIncomingFolderMessage, finalizeIncomingFileTransfer and finalizeIncomingTransferSession,
// and wraps onStateChanged (keeping the hook set before) so that a server that stops finalises
// the incoming sessions it still held as failed. The container must outlive the server.
void installChatServerHooks(ServerHooks& hooks, platform::state::Container& container);

ChatMessageDelivery chatDeliveryOf(ChatDelivery delivery);
IncomingFileMessage incomingFileMessageOf(const IncomingTransferMessage& message);

// Before the request of an outgoing session: its messages, sending. Awaited by the sender.
asio::awaitable<void> registerOutgoingSessionInChat(platform::state::Container& container,
                                                    std::string sessionId, common::Device target,
                                                    std::vector<OutgoingChatFile> files,
                                                    std::vector<std::string> fileIds);

// At every end status of a registered session; not awaited (failures are logged). The file
// statuses give each file message its own delivery.
void finalizeOutgoingSessionInChat(platform::state::Container& container, std::string sessionId,
                                   common::SessionStatus status,
                                   std::map<std::string, common::FileStatus> fileStatuses);

}  // namespace zt::app
