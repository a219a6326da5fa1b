#pragma once
// A stored message with the id of the conversation whose file holds it.

#include <string>

#include "app/model/chat/chat_message.h"
#include "platform/json/codec.h"

namespace zt::app {

struct ChatStoredMessageEntry {
  std::string conversationId{};
  ChatMessage message{};

  bool operator==(const ChatStoredMessageEntry&) const = default;
};
ZT_JSON_RECORD(ChatStoredMessageEntry, (conversationId, message))

}  // namespace zt::app
