#pragma once
// One conversation: with a peer device (ids "fp:", "ip:", "alias:") or of a group ("group:").
// `messages` holds only the window loaded for an opened conversation; the whole history lives
// in the message store. Immutable value; copyWith never changes `id` or `peerFingerprint`.
// Its JSON is hand-written (ChatConversationMapper), as strict as the message's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_enums.h"
#include "app/model/chat/chat_message.h"
#include "platform/json/codec.h"

namespace zt::app {

// Arguments of ChatConversation::copyWith; an absent one keeps the current value (so peerIp,
// groupId and lastMessageKind cannot be cleared through it).
struct ChatConversationChanges {
  std::optional<ChatConversationType> type{};
  std::optional<std::string> title{};
  std::optional<std::string> peerIp{};
  std::optional<std::string> groupId{};
  std::optional<int> memberCount{};
  std::optional<std::int64_t> updatedAt{};
  std::optional<int> unread{};
  std::optional<int> messageCount{};
  std::optional<std::string> lastMessagePreview{};
  std::optional<ChatMessageKind> lastMessageKind{};
  std::optional<std::vector<ChatMessage>> messages{};
};

struct ChatConversation {
  std::string id{};
  ChatConversationType type = ChatConversationType::direct;
  std::string peerFingerprint{};  // empty when unknown and for groups
  std::string title{};            // peer alias or group name
  std::optional<std::string> peerIp{};
  std::optional<std::string> groupId{};
  int memberCount = 0;
  std::int64_t updatedAt = 0;  // UTC milliseconds of the last message added, or of creation
  int unread = 0;
  // Raised by one per append operation, never lowered: a change marker for the shell.
  int messageCount = 0;
  std::string lastMessagePreview{};
  std::optional<ChatMessageKind> lastMessageKind{};
  std::vector<ChatMessage> messages{};  // oldest first

  // Empty without a preview; "[File] " and the preview after a file; else the preview.
  std::string subtitle() const;
  // Every field but the loaded messages, copied field by field: copying an open conversation's
  // window for every message that arrives would cost as much as the window has grown.
  ChatConversation withoutMessages() const;

  ChatConversation copyWith(ChatConversationChanges changes) const;

  bool operator==(const ChatConversation&) const = default;
};
ZT_JSON_RECORD(ChatConversation,
               (id, type, peerFingerprint, title, peerIp, groupId, memberCount, updatedAt, unread,
                messageCount, lastMessagePreview, lastMessageKind, messages))

struct ChatConversationMapper {
  static platform::json::Json encode(const ChatConversation& conversation);
  // Throws platform::json::MappingError.
  static ChatConversation decode(const platform::json::Json& value);
};

}  // namespace zt::app

template <>
struct zt::platform::json::Codec<zt::app::ChatConversation> {
  static Json write(const zt::app::ChatConversation& conversation) {
    return zt::app::ChatConversationMapper::encode(conversation);
  }
  static zt::app::ChatConversation read(const Json& value) {
    return zt::app::ChatConversationMapper::decode(value);
  }
};
