#pragma once
// The live transfer behind a file message, read from copies of the send and receive session
// states and the progress values: what the bubble's transfer row shows. Pure, so the owner can
// run it on the thread that holds the states and hand the results to the message list.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_message.h"
#include "app/model/group/group_file_transfer.h"
#include "app/model/send/send_session_state.h"
#include "app/model/server/receive_session_state.h"
#include "app/widget/chat/transfer_view.h"
#include "platform/json/linked_map.h"

namespace zt::app {

struct TransferSnapshot {
  const SendSessions* sendSessions = nullptr;
  const platform::json::LinkedMap<std::string, ReceiveSessionState>* receiveSessions = nullptr;
  // Group file sends: an outgoing message naming one is shown as the sum of its members' sends.
  const GroupFileTransferState* groupFiles = nullptr;
  // The stored progress of a file in a session, 0 when none is held.
  std::function<double(const std::string& fileId, const std::string& sessionId)> progress{};
  std::int64_t nowMillis = 0;
};

// None unless the message is a file still in delivery whose session is found (and, for one
// file of a send, while that file is queued or sending). An outgoing message whose id names a
// group file send is that send's group view, whatever the send sessions hold.
std::optional<TransferViewModel> resolveTransfer(const ChatMessage& message,
                                                 const TransferSnapshot& snapshot);

// The views of every message that has one, by message id.
std::map<std::string, TransferViewModel> resolveTransfers(const std::vector<ChatMessage>& messages,
                                                          const TransferSnapshot& snapshot);

}  // namespace zt::app
