/*
 * Makes reduced and changed copies of a conversation and turns conversations to and from JSON.
 * Decoding goes through a Reader that checks the type of each member. The message list is read
 * first, because its size and last element stand in for summary fields the object leaves out.
 * Encoding and decoding of the single messages is left to ChatMessageMapper, whose errors are
 * extended here with their place in the list. No method alters an existing conversation; each
 * returns a new value.
 */
#include "app/model/chat/chat_conversation.h"

#include <limits>

#include "app/model/chat/chat_json_reader.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;
using json::Json;

namespace {

constexpr std::string_view kFilePrefix = "[File] ";

// The fallback serves only an absent name. A name that is present goes through the generic enum
// mapping, where an unknown one becomes the default declared with the enum, not this fallback.
template <class E>
E enumByName(const std::optional<std::string>& name, E fallback) {
  if (!name) return fallback;
  return json::fromJson<E>(Json(*name));
}

// Narrows the 64-bit value to int and fails under the same key instead of letting the cast change
// it: with a 32-bit int, 3000000000 passes optionalInteger but is refused here.
int countOf(const chat_json::Reader& reader, std::string_view key, int fallback) {
  const std::optional<std::int64_t> value = reader.optionalInteger(key);
  if (!value) return fallback;
  if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    reader.fail(key, "number out of range");
  }
  return static_cast<int>(*value);
}

}  // namespace

// A field added to the struct must be added to this list too, in declaration order, or the copy
// silently holds its default. messageCount keeps its value although the copied list is empty.
ChatConversation ChatConversation::withoutMessages() const {
  return ChatConversation{.id = id,
                          .type = type,
                          .peerFingerprint = peerFingerprint,
                          .title = title,
                          .peerIp = peerIp,
                          .groupId = groupId,
                          .memberCount = memberCount,
                          .updatedAt = updatedAt,
                          .unread = unread,
                          .messageCount = messageCount,
                          .lastMessagePreview = lastMessagePreview,
                          .lastMessageKind = lastMessageKind,
                          .messages = {}};
}

std::string ChatConversation::subtitle() const {
  if (lastMessagePreview.empty()) return {};
  // An absent kind compares unequal to file, so the preview then comes back bare. A file previewed
  // as "a.pdf" gives "[File] a.pdf".
  if (lastMessageKind == ChatMessageKind::file) {
    return std::string(kFilePrefix) + lastMessagePreview;
  }
  return lastMessagePreview;
}

// Starts from a full copy, loaded messages included, and overwrites what is given. Nothing is
// derived: new messages leave messageCount, updatedAt and the preview as they were unless these
// are passed as well.
ChatConversation ChatConversation::copyWith(ChatConversationChanges changes) const {
  ChatConversation copy = *this;
  if (changes.type) copy.type = *changes.type;
  if (changes.title) copy.title = std::move(*changes.title);
  if (changes.peerIp) copy.peerIp = std::move(changes.peerIp);
  if (changes.groupId) copy.groupId = std::move(changes.groupId);
  if (changes.memberCount) copy.memberCount = *changes.memberCount;
  if (changes.updatedAt) copy.updatedAt = *changes.updatedAt;
  if (changes.unread) copy.unread = *changes.unread;
  if (changes.messageCount) copy.messageCount = *changes.messageCount;
  if (changes.lastMessagePreview) copy.lastMessagePreview = std::move(*changes.lastMessagePreview);
  if (changes.lastMessageKind) copy.lastMessageKind = changes.lastMessageKind;
  if (changes.messages) copy.messages = std::move(*changes.messages);
  return copy;
}

Json ChatConversationMapper::encode(const ChatConversation& conversation) {
  Json object = Json::object();
  object["id"] = conversation.id;
  object["type"] = std::string(json::enumName(conversation.type));
  object["peerFingerprint"] = conversation.peerFingerprint;
  object["title"] = conversation.title;
  object["peerIp"] = conversation.peerIp ? Json(*conversation.peerIp) : Json(nullptr);
  object["groupId"] = conversation.groupId ? Json(*conversation.groupId) : Json(nullptr);
  object["memberCount"] = conversation.memberCount;
  object["updatedAt"] = conversation.updatedAt;
  object["unread"] = conversation.unread;
  object["messageCount"] = conversation.messageCount;
  object["lastMessagePreview"] = conversation.lastMessagePreview;
  // A null kind does not come back as absent: decode replaces it with the kind of the last
  // message, or text when there is none.
  object["lastMessageKind"] = conversation.lastMessageKind
                                  ? Json(std::string(json::enumName(*conversation.lastMessageKind)))
                                  : Json(nullptr);
  Json messages = Json::array();
  for (const ChatMessage& message : conversation.messages) {
    messages.push_back(ChatMessageMapper::encode(message));
  }
  object["messages"] = std::move(messages);
  return object;
}

ChatConversation ChatConversationMapper::decode(const Json& value) {
  const chat_json::Reader reader(value, "ChatConversation");
  ChatConversation conversation;
  conversation.id = reader.requiredText("id");

  // The messages come first: the summary fields fall back to the last of them.
  if (const Json* list = reader.optionalArray("messages")) {
    std::size_t index = 0;
    for (const Json& entry : *list) {
      if (entry.is_object()) {
        try {
          conversation.messages.push_back(ChatMessageMapper::decode(entry));
        } catch (json::MappingError& error) {
          // Keys are prepended from the inside out, so the path reads "messages", position,
          // member. The type name set by the message reader is replaced by that of the outer
          // record.
          error.prependKey(std::to_string(index));
          error.prependKey("messages");
          error.setTypeName("ChatConversation");
          throw;
        }
      }
      // Counts skipped elements too, so an error names the position in the JSON list: in [7,
      // {bad}] the failing message is 1, not 0.
      ++index;
    }
  }
  // Points into the vector, so the messages must not change from here on.
  const ChatMessage* last = conversation.messages.empty() ? nullptr : &conversation.messages.back();

  conversation.type = enumByName(reader.optionalName("type"), ChatConversationType::direct);
  conversation.peerFingerprint = reader.optionalText("peerFingerprint").value_or("");
  conversation.title = reader.optionalText("title").value_or("");
  conversation.peerIp = reader.optionalText("peerIp");
  conversation.groupId = reader.optionalText("groupId");
  conversation.memberCount = countOf(reader, "memberCount", 0);
  const std::optional<std::int64_t> updatedAt = reader.optionalInteger("updatedAt");
  // Without a stored time the moment of decoding is taken, so decoding the same object twice can
  // give unequal values.
  conversation.updatedAt = updatedAt ? *updatedAt : currentEpochMillis();
  conversation.unread = countOf(reader, "unread", 0);
  // The fallback counts the messages actually decoded: a list of one number and one message object
  // gives 1.
  conversation.messageCount =
      countOf(reader, "messageCount", static_cast<int>(conversation.messages.size()));
  // An empty preview in the JSON counts as present and stays empty; only a missing or null one
  // takes the last content.
  conversation.lastMessagePreview =
      reader.optionalText("lastMessagePreview").value_or(last ? last->content : std::string());
  const std::optional<std::string> kind = reader.optionalName("lastMessageKind");
  conversation.lastMessageKind =
      kind ? enumByName(kind, ChatMessageKind::text) : (last ? last->kind : ChatMessageKind::text);
  return conversation;
}

}  // namespace zt::app
