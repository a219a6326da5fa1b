#pragma once
// One page of stored messages, oldest first; hasMore tells that older messages exist before
// the page. The empty page (the default) has no messages and hasMore false.

#include <vector>

#include "app/model/chat/chat_message.h"
#include "platform/json/codec.h"

namespace zt::app {

struct ChatMessagePage {
  std::vector<ChatMessage> messages{};
  bool hasMore = false;

  bool operator==(const ChatMessagePage&) const = default;
};
ZT_JSON_RECORD(ChatMessagePage, (messages, hasMore))

}  // namespace zt::app
