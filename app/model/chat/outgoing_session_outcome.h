#pragma once
// How an outgoing session ended for its messages that still read as sending: its file messages
// (named by the session) take their file's delivery where it differs from the session's, the
// others the session's; messages that carry no session (its texts) are named by id.

#include <map>
#include <string>

#include "app/model/chat/chat_enums.h"
#include "app/model/chat/chat_message.h"

namespace zt::app {

struct OutgoingSessionOutcome {
  std::string sessionId{};
  ChatMessageDelivery delivery = ChatMessageDelivery::sent;
  std::map<std::string, ChatMessageDelivery> files{};     // by transfer file id
  std::map<std::string, ChatMessageDelivery> messages{};  // by message id

  // The delivery a message of the session takes: its own by id, else its file's, else the
  // session's.
  ChatMessageDelivery deliveryOf(const ChatMessage& message) const {
    if (const auto text = messages.find(message.id); text != messages.end()) return text->second;
    if (message.transferFileId) {
      if (const auto file = files.find(*message.transferFileId); file != files.end())
        return file->second;
    }
    return delivery;
  }

  bool operator==(const OutgoingSessionOutcome&) const = default;
};

}  // namespace zt::app
