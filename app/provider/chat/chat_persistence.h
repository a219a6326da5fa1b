#pragma once
// The store operations the chat service uses: the settings store's pass-throughs to the
// message store and the chat archive. Calls block (decryption, fsync); the chat service runs
// them on the blocking pool, one at a time. An interface so tests can count and fail them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "app/model/chat/chat_message.h"
#include "app/model/chat/chat_message_page.h"
#include "app/model/chat/incoming_file_change.h"
#include "app/model/chat/outgoing_session_outcome.h"

namespace zt::app {

class PersistenceService;

class ChatPersistence {
 public:
  using Transform = std::function<ChatMessage(const ChatMessage&)>;
  using Test = std::function<bool(const ChatMessage&)>;

  virtual ~ChatPersistence() = default;

  virtual std::vector<ChatConversation> getChatConversations() const = 0;
  virtual std::optional<std::string> getSelectedConversationId() const = 0;
  virtual void setChatConversations(std::vector<ChatConversation> conversations) = 0;
  virtual void setConversationSelection(const std::optional<std::string>& selectId,
                                        const std::optional<std::string>& markReadId) = 0;
  virtual void setConversationState(std::vector<ChatConversation> conversations,
                                    const std::optional<std::string>& selectedId) = 0;

  virtual ChatMessagePage loadRecentConversationMessages(const std::string& id) const = 0;
  virtual ChatMessagePage loadOlderConversationMessages(const std::string& id,
                                                        const std::string& beforeId) const = 0;
  virtual std::vector<ChatMessage> loadAllConversationMessages(const std::string& id) const = 0;
  // One write for all that `next` hands over.
  virtual void appendConversationMessagesFrom(const std::string& id,
                                              const ChatMessageSource& next) = 0;
  void appendConversationMessages(const std::string& id, const std::vector<ChatMessage>& messages) {
    appendConversationMessagesFrom(id, sourceOf(messages));
  }
  virtual void replaceConversationMessages(const std::string& id,
                                           const std::vector<ChatMessage>& messages) = 0;
  virtual void updateConversationMessages(const std::string& id, const Transform& transform,
                                          const Test& test) = 0;
  // Applies each change to the incoming file message it names, at a cost that does not grow
  // with the conversation; later changes of the same file win.
  virtual void changeIncomingFileMessages(const std::string& id,
                                          const std::vector<IncomingFileChange>& changes) = 0;
  // The end of an outgoing session for its messages still sending, at the same cost.
  virtual void settleOutgoingMessages(const std::string& id,
                                      const OutgoingSessionOutcome& outcome) = 0;
  virtual void removeConversationMessages(const std::string& id) = 0;
  virtual std::vector<ChatMessage> searchConversationMessages(const std::string& id,
                                                              const std::string& query) const = 0;
  virtual bool conversationContainsMessage(const std::string& id,
                                           const std::string& messageId) const = 0;
};

// Forwards every call to the program's PersistenceService.
std::shared_ptr<ChatPersistence> chatPersistenceOf(PersistenceService& persistence);

}  // namespace zt::app
