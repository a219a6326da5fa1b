/*
 * Builds the log text of the chat enumerations from a fixed type prefix and the value name of the
 * JSON mapping, so renaming a value changes both.
 */
#include "app/model/chat/chat_enums.h"

#include "platform/json/mapper.h"

namespace zt::app {

std::string toString(ChatConversationType type) {
  return "ChatConversationType." + std::string(platform::json::enumName(type));
}

std::string toString(ChatMessageKind kind) {
  return "ChatMessageKind." + std::string(platform::json::enumName(kind));
}

std::string toString(ChatMessageDelivery delivery) {
  return "ChatMessageDelivery." + std::string(platform::json::enumName(delivery));
}

}  // namespace zt::app
