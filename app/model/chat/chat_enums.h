#pragma once
// The three enumerations of chat records. JSON carries a value's name; an unknown name reads as
// the value given by ZT_JSON_ENUM_DEFAULT. The text form (logs only) is "Type.value", for example
// "ChatMessageKind.file".

#include <string>

#include "platform/json/codec.h"

namespace zt::app {

enum class ChatConversationType { direct, group };
ZT_JSON_ENUM(ChatConversationType, direct, group)
ZT_JSON_ENUM_DEFAULT(ChatConversationType, direct)

enum class ChatMessageKind { text, file, system };
ZT_JSON_ENUM(ChatMessageKind, text, file, system)
ZT_JSON_ENUM_DEFAULT(ChatMessageKind, text)

enum class ChatMessageDelivery { sending, sent, failed, received };
ZT_JSON_ENUM(ChatMessageDelivery, sending, sent, failed, received)
ZT_JSON_ENUM_DEFAULT(ChatMessageDelivery, received)

std::string toString(ChatConversationType type);
std::string toString(ChatMessageKind kind);
std::string toString(ChatMessageDelivery delivery);

}  // namespace zt::app

// Only the text form is customised; JSON goes through the generic enum mapping.
template <>
struct zt::platform::json::Codec<zt::app::ChatConversationType> {
  static std::string text(zt::app::ChatConversationType value) { return zt::app::toString(value); }
};
template <>
struct zt::platform::json::Codec<zt::app::ChatMessageKind> {
  static std::string text(zt::app::ChatMessageKind value) { return zt::app::toString(value); }
};
template <>
struct zt::platform::json::Codec<zt::app::ChatMessageDelivery> {
  static std::string text(zt::app::ChatMessageDelivery value) { return zt::app::toString(value); }
};
