#include "app/provider/chat/chat_service.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>

#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Chat");
}  // namespace

ChatNotifications ChatNotifications::withDefaults() const {
  ChatNotifications n = *this;
  if (!n.notifyIncomingMessage) {
    n.notifyIncomingMessage = [](ChatConversation, std::string,
                                 ChatMessage) -> asio::awaitable<void> { co_return; };
  }
  if (!n.clearConversationNotifications) {
    n.clearConversationNotifications = [](std::string) -> asio::awaitable<void> { co_return; };
  }
  return n;
}

ChatMediaSource ChatMediaSource::withDefaults() const {
  ChatMediaSource m = *this;
  if (!m.videoThumbnail) {
    m.videoThumbnail = [](std::string) -> asio::awaitable<std::optional<platform::Bytes>> {
      co_return std::nullopt;
    };
  }
  if (!m.readContentUri) {
    m.readContentUri = [](const std::string&) -> std::optional<platform::Bytes> {
      return std::nullopt;
    };
  }
  return m;
}

ChatService::ChatService(std::shared_ptr<ChatPersistence> persistence, PersistenceWriter io,
                         ChatNotifications notifications, ChatMediaSource media,
                         asio::any_io_executor executor)
    : Notifier(buildPersistedState(*persistence)),
      _persistence(std::move(persistence)),
      _io(std::move(io)),
      _notifications(notifications.withDefaults()),
      _media(media.withDefaults()),
      _turns(executor) {
  // The repair holds the first turn, so every action waits for it.
  ChatTurns::Turn first = _turns.takeNow();
  asio::co_spawn(executor, failInterruptedDeliveries(std::move(first)), asio::detached);
}

ChatState ChatService::buildPersistedState(const ChatPersistence& persistence) {
  ChatState state;
  for (const ChatConversation& stored : persistence.getChatConversations()) {
    ChatConversation conversation = stored;
    conversation.messages.clear();
    state.conversations.insert_or_assign(conversation.id, std::move(conversation));
  }
  const std::optional<std::string> selected = persistence.getSelectedConversationId();
  if (selected && state.conversations.contains(*selected)) state.selectedConversationId = selected;
  return state;
}

asio::awaitable<void> ChatService::failInterruptedDeliveries(ChatTurns::Turn turn) {
  std::vector<std::string> ids;
  for (const auto& [id, conversation] : state().conversations) ids.push_back(id);
  for (const std::string& id : ids) {
    auto repair = [this, id] {
      _persistence->updateConversationMessages(
          id,
          [](const ChatMessage& m) {
            return m.copyWith(ChatMessageChanges{.delivery = ChatMessageDelivery::failed});
          },
          [](const ChatMessage& m) { return m.delivery == ChatMessageDelivery::sending; });
    };
    try {
      co_await io(std::move(repair));
    } catch (const std::exception& e) {
      // One unreadable conversation must not keep the others unrepaired.
      kLog.warning("Failed to mark interrupted messages of " + id + " as failed", e.what());
    }
  }
  turn.release();
}

asio::awaitable<void> ChatService::whenIdle() {
  [[maybe_unused]] ChatTurns::Turn turn = co_await _turns.take();
}

void ChatService::indexSession(const std::string& sessionId, const std::string& conversationId) {
  auto& conversations = _sessionConversations[sessionId];
  if (std::find(conversations.begin(), conversations.end(), conversationId) ==
      conversations.end()) {
    conversations.push_back(conversationId);
  }
}

const std::vector<std::string>* ChatService::conversationsOfSession(
    const std::string& sessionId) const {
  const auto found = _sessionConversations.find(sessionId);
  return found == _sessionConversations.end() ? nullptr : &found->second;
}

void ChatService::indexMessage(const std::string& messageId, const std::string& conversationId) {
  _messageConversations.insert_or_assign(messageId, conversationId);
}

std::optional<std::string> ChatService::conversationOfMessage(const std::string& messageId) const {
  const auto found = _messageConversations.find(messageId);
  if (found == _messageConversations.end()) return std::nullopt;
  return found->second;
}

void ChatService::indexOutgoingFile(const std::string& messageId, const std::string& fileId) {
  _outgoingFiles.insert_or_assign(messageId, fileId);
}

std::optional<std::string> ChatService::outgoingFileOf(const std::string& messageId) const {
  const auto found = _outgoingFiles.find(messageId);
  if (found == _outgoingFiles.end()) return std::nullopt;
  return found->second;
}

asio::awaitable<ChatTurns::Turn> ChatAction::turn() const {
  if (_nested) co_return ChatTurns::Turn();
  co_return co_await notifier().takeTurn();
}

}  // namespace zt::app
