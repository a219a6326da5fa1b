#pragma once
// Connects the send side's reports to the chat: fills registerOutgoingSession and
// finalizeOutgoingSession of SendHooks with the chat actions.

#include <functional>
#include <map>
#include <string>

#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/network/send/send_hooks.h"
#include "common/model/dto/file_status.h"
#include "platform/state/container.h"

namespace zt::app {

// The statuses of a send session's files by file id, read when the session ends, so each file
// message gets its own file's outcome; without it every message takes the session's.
using OutgoingFileStatuses =
    std::function<std::map<std::string, common::FileStatus>(const std::string& sessionId)>;

// The container must outlive the send notifier.
void installChatSendHooks(SendHooks& hooks, platform::state::Container& container,
                          OutgoingFileStatuses fileStatuses = {});

OutgoingChatFile outgoingChatFileOf(const CrossFile& file);

}  // namespace zt::app
