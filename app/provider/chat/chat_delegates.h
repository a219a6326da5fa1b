#pragma once
// What the chat asks of the rest of the program: notices for arrived messages and the platform
// readers behind media previews. The null delegates do nothing and read nothing, so the chat
// and its tests run without them.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/model/chat/chat_conversation.h"
#include "app/model/chat/chat_message.h"
#include "platform/codec/bytes.h"

namespace zt::app {

namespace asio = boost::asio;

class ChatNotifications {
 public:
  virtual ~ChatNotifications() = default;

  // A notification (or the floating notice) for a message that arrived.
  virtual asio::awaitable<void> notifyIncomingMessage(ChatConversation conversation,
                                                      std::string conversationId,
                                                      ChatMessage message) = 0;
  virtual asio::awaitable<void> clearConversationNotifications(std::string conversationId) = 0;
};

class NullChatNotifications final : public ChatNotifications {
 public:
  asio::awaitable<void> notifyIncomingMessage(ChatConversation, std::string,
                                              ChatMessage) override {
    co_return;
  }
  asio::awaitable<void> clearConversationNotifications(std::string) override { co_return; }
};

// Platform readers behind the media aspect ratios.
class ChatMediaSource {
 public:
  virtual ~ChatMediaSource() = default;

  // PNG bytes of a still of the video, or none.
  virtual asio::awaitable<std::optional<platform::Bytes>> videoThumbnail(std::string path) = 0;
  // The bytes behind a "content://" address, or none (no such addresses on this platform).
  virtual std::optional<platform::Bytes> readContentUri(const std::string& uri) = 0;
};

class NullChatMediaSource final : public ChatMediaSource {
 public:
  asio::awaitable<std::optional<platform::Bytes>> videoThumbnail(std::string) override {
    co_return std::nullopt;
  }
  std::optional<platform::Bytes> readContentUri(const std::string&) override {
    return std::nullopt;
  }
};

}  // namespace zt::app
