#pragma once
// One chat message: a text, a file (or a whole folder sent as a unit: a file message with a
// transferSessionId and no transferFileId) or a line written by the system. Immutable value;
// copyWith makes changed copies. Its JSON is hand-written (ChatMessageMapper): every key is
// always written, missing keys read as their defaults and a value of the wrong JSON type fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_enums.h"
#include "platform/json/codec.h"

namespace zt::app {

// Arguments of ChatMessage::copyWith; an absent one keeps the current value, so none of the
// three can be cleared through it.
struct ChatMessageChanges {
  std::optional<ChatMessageDelivery> delivery{};
  std::optional<std::string> filePath{};
  std::optional<double> mediaAspectRatio{};
};

struct ChatMessage {
  std::string id{};  // random UUID v4, unless the group service supplies one
  ChatMessageKind kind = ChatMessageKind::text;
  ChatMessageDelivery delivery = ChatMessageDelivery::received;
  bool outgoing = false;
  // Text of a text or system line; file name of a file; root folder name of a folder message.
  std::string content{};
  std::optional<std::string> filePath{};
  std::optional<std::int64_t> fileSize{};  // bytes; a folder message carries the sum
  std::optional<std::string> transferSessionId{};
  std::optional<std::string> transferFileId{};
  std::optional<std::string> senderFingerprint{};  // group conversations only
  std::optional<std::string> senderAlias{};        // group conversations only
  std::optional<double> mediaAspectRatio{};        // width / height of the preview
  std::int64_t timestamp = 0;                      // UTC milliseconds since the epoch

  // The creation time in local time. Throws std::out_of_range beyond +-8.64e15 ms (the range
  // of a date-time value).
  std::chrono::local_time<std::chrono::milliseconds> timestampDateTime() const;

  ChatMessage copyWith(const ChatMessageChanges& changes) const;

  bool operator==(const ChatMessage&) const = default;
};
ZT_JSON_RECORD(ChatMessage,
               (id, kind, delivery, outgoing, content, filePath, fileSize, transferSessionId,
                transferFileId, senderFingerprint, senderAlias, mediaAspectRatio, timestamp))

struct ChatMessageMapper {
  static platform::json::Json encode(const ChatMessage& message);
  // Throws platform::json::MappingError.
  static ChatMessage decode(const platform::json::Json& value);
};

// UTC milliseconds since the epoch, now.
std::int64_t currentEpochMillis();

// Messages handed over one at a time: the next one, or null after the last; what it points to
// holds until the next call. A large list is written without ever standing whole.
using ChatMessageSource = std::function<const ChatMessage*()>;

// The messages of the list, in order; the list outlives the source.
ChatMessageSource sourceOf(const std::vector<ChatMessage>& messages);

}  // namespace zt::app

template <>
struct zt::platform::json::Codec<zt::app::ChatMessage> {
  static Json write(const zt::app::ChatMessage& message) {
    return zt::app::ChatMessageMapper::encode(message);
  }
  static zt::app::ChatMessage read(const Json& value) {
    return zt::app::ChatMessageMapper::decode(value);
  }
};
