#pragma once
// What a notice shows and the small JSON payload that says what it is about, so that a tap
// can open the conversation or the caller's conversation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt::app {

struct NotificationPayload {
  std::string type{};  // "message" or "call"
  std::optional<std::string> conversationId{};
  std::optional<std::string> sessionId{};
  std::optional<std::string> peerFingerprint{};
  std::optional<std::string> peerAlias{};
  std::optional<std::string> peerIp{};

  // All six keys in this order, absent values as null.
  std::string toJsonString() const;
  // Nothing for empty text, text that is not a JSON object, or a key whose value is neither a
  // text nor null; a missing or null type reads as the empty text.
  static std::optional<NotificationPayload> tryParse(std::string_view text);

  bool operator==(const NotificationPayload&) const = default;
};

struct NotificationEvent {
  std::int32_t id = 1;  // 1 .. 2147483647; a notice with the id of an earlier one replaces it
  std::string title{};
  std::string body{};
  std::string payload{};  // NotificationPayload::toJsonString()

  bool operator==(const NotificationEvent&) const = default;
};

}  // namespace zt::app
