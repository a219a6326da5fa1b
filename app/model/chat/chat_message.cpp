/*
 * Converts chat messages to and from JSON, makes changed copies, and supplies the clock and the
 * one-by-one message source used with them. Times are kept as UTC milliseconds; only
 * timestampDateTime applies the local zone, on demand. Decoding checks each member through a
 * Reader and takes the current time when no timestamp is stored, so such a message differs from
 * one decoding to the next.
 */
#include "app/model/chat/chat_message.h"

#include <time.h>

#include <stdexcept>

#include "app/model/chat/chat_json_reader.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;
using json::Json;

namespace {

// The range of a date-time value: 100,000,000 days either side of the epoch.
constexpr std::int64_t kMaxDateTimeMillis = 8'640'000'000'000'000;

// Only an absent name yields the fallback; an unknown one takes the default declared with the
// enum.
template <class E>
E enumByName(const std::optional<std::string>& name, E fallback) {
  if (!name) return fallback;
  return json::fromJson<E>(Json(*name));
}

// Keeps the key in the object when there is no value; the reader treats null like a missing
// member.
template <class T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The position lives inside the returned function, so a copy of it continues on its own from where
// it was copied. Once the end is reached the position stays, and further calls keep returning
// null.
ChatMessageSource sourceOf(const std::vector<ChatMessage>& messages) {
  return [&messages, next = std::size_t{0}]() mutable -> const ChatMessage* {
    return next < messages.size() ? &messages[next++] : nullptr;
  };
}

std::int64_t currentEpochMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::chrono::local_time<std::chrono::milliseconds> ChatMessage::timestampDateTime() const {
  if (timestamp > kMaxDateTimeMillis || timestamp < -kMaxDateTimeMillis) {
    throw std::out_of_range("Message timestamp out of range: " + std::to_string(timestamp));
  }
  // Floor division, so that times before the epoch take the offset of their own second.
  std::int64_t seconds = timestamp / 1000;
  // Division truncates toward zero, so -1 ms gives second 0 with remainder -1 and is moved to
  // second -1. An exact -1000 has remainder 0 and stays at -1.
  if (timestamp % 1000 < 0) --seconds;
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) {
    throw std::out_of_range("Message timestamp out of range: " + std::to_string(timestamp));
  }
  const std::chrono::milliseconds sinceEpoch(timestamp);
  // The whole seconds serve only to find the offset from UTC; it is added to the full timestamp,
  // which keeps the milliseconds. With an offset of 3600, timestamp 250 becomes 01:00:00.250 on 1
  // January 1970.
  return std::chrono::local_time<std::chrono::milliseconds>(sinceEpoch +
                                                            std::chrono::seconds(local.tm_gmtoff));
}

ChatMessage ChatMessage::copyWith(const ChatMessageChanges& changes) const {
  ChatMessage copy = *this;
  if (changes.delivery) copy.delivery = *changes.delivery;
  // Assigned as a whole optional; the check before it ensures it holds a value.
  if (changes.filePath) copy.filePath = changes.filePath;
  if (changes.mediaAspectRatio) copy.mediaAspectRatio = changes.mediaAspectRatio;
  return copy;
}

Json ChatMessageMapper::encode(const ChatMessage& message) {
  Json object = Json::object();
  object["id"] = message.id;
  object["kind"] = std::string(json::enumName(message.kind));
  object["delivery"] = std::string(json::enumName(message.delivery));
  object["outgoing"] = message.outgoing;
  object["content"] = message.content;
  object["filePath"] = orNull(message.filePath);
  object["fileSize"] = orNull(message.fileSize);
  object["transferSessionId"] = orNull(message.transferSessionId);
  object["transferFileId"] = orNull(message.transferFileId);
  object["senderFingerprint"] = orNull(message.senderFingerprint);
  object["senderAlias"] = orNull(message.senderAlias);
  object["mediaAspectRatio"] = orNull(message.mediaAspectRatio);
  object["timestamp"] = message.timestamp;
  return object;
}

ChatMessage ChatMessageMapper::decode(const Json& value) {
  const chat_json::Reader reader(value, "ChatMessage");
  ChatMessage message;
  // The id is the one member without a fallback: a message lacking it is rejected, and with it the
  // conversation being decoded.
  message.id = reader.requiredText("id");
  message.kind = enumByName(reader.optionalName("kind"), ChatMessageKind::text);
  message.delivery = enumByName(reader.optionalName("delivery"), ChatMessageDelivery::received);
  message.outgoing = reader.optionalFlag("outgoing").value_or(false);
  message.content = reader.optionalText("content").value_or("");
  message.filePath = reader.optionalText("filePath");
  message.fileSize = reader.optionalInteger("fileSize");
  message.transferSessionId = reader.optionalText("transferSessionId");
  message.transferFileId = reader.optionalText("transferFileId");
  message.senderFingerprint = reader.optionalText("senderFingerprint");
  message.senderAlias = reader.optionalText("senderAlias");
  message.mediaAspectRatio = reader.optionalNumber("mediaAspectRatio");
  const std::optional<std::int64_t> timestamp = reader.optionalInteger("timestamp");
  message.timestamp = timestamp ? *timestamp : currentEpochMillis();
  return message;
}

}  // namespace zt::app
