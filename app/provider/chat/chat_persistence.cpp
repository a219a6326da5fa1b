/*
 * Connects the chat code's store interface to a PersistenceService. Each override passes its
 * arguments to the service method of the same name and returns that method's result, adding no
 * cache, lock, check or error handling. A call therefore runs on the calling thread and an
 * exception from the service reaches the caller. Chat operations get here through storeCall, which
 * wraps the call in chat.io.
 */
#include "app/provider/chat/chat_persistence.h"

#include "app/provider/persistence/persistence_service.h"

namespace zt::app {

namespace {

// Constness does not pass through the reference member, so the const overrides can call any
// service method, const or not.
class PersistenceServiceChatPersistence final : public ChatPersistence {
 public:
  explicit PersistenceServiceChatPersistence(PersistenceService& persistence) : _p(persistence) {}

  std::vector<ChatConversation> getChatConversations() const override {
    return _p.getChatConversations();
  }
  std::optional<std::string> getSelectedConversationId() const override {
    return _p.getSelectedConversationId();
  }
  // The list is taken by value and moved on, so a caller that moves its list in pays for no copy
  // of the conversations here.
  void setChatConversations(std::vector<ChatConversation> conversations) override {
    _p.setChatConversations(std::move(conversations));
  }
  void setConversationSelection(const std::optional<std::string>& selectId,
                                const std::optional<std::string>& markReadId) override {
    _p.setConversationSelection(selectId, markReadId);
  }
  void setConversationState(std::vector<ChatConversation> conversations,
                            const std::optional<std::string>& selectedId) override {
    _p.setConversationState(std::move(conversations), selectedId);
  }
  ChatMessagePage loadRecentConversationMessages(const std::string& id) const override {
    return _p.loadRecentConversationMessages(id);
  }
  ChatMessagePage loadOlderConversationMessages(const std::string& id,
                                                const std::string& beforeId) const override {
    return _p.loadOlderConversationMessages(id, beforeId);
  }
  std::vector<ChatMessage> loadAllConversationMessages(const std::string& id) const override {
    return _p.loadAllConversationMessages(id);
  }
  // The base class's appendConversationMessages also ends here, after wrapping its vector in a
  // source.
  void appendConversationMessagesFrom(const std::string& id,
                                      const ChatMessageSource& next) override {
    _p.appendConversationMessagesFrom(id, next);
  }
  void replaceConversationMessages(const std::string& id,
                                   const std::vector<ChatMessage>& messages) override {
    _p.replaceConversationMessages(id, messages);
  }
  // Both functions are passed on by reference and may refer to the caller's locals, as those of
  // hydrateMediaAspectRatios do, so the caller has to wait for the call to finish.
  void updateConversationMessages(const std::string& id, const Transform& transform,
                                  const Test& test) override {
    _p.updateConversationMessages(id, transform, test);
  }
  void changeIncomingFileMessages(const std::string& id,
                                  const std::vector<IncomingFileChange>& changes) override {
    _p.changeIncomingFileMessages(id, changes);
  }
  void settleOutgoingMessages(const std::string& id,
                              const OutgoingSessionOutcome& outcome) override {
    _p.settleOutgoingMessages(id, outcome);
  }
  void removeConversationMessages(const std::string& id) override {
    _p.removeConversationMessages(id);
  }
  std::vector<ChatMessage> searchConversationMessages(const std::string& id,
                                                      const std::string& query) const override {
    return _p.searchConversationMessages(id, query);
  }
  bool conversationContainsMessage(const std::string& id,
                                   const std::string& messageId) const override {
    return _p.conversationContainsMessage(id, messageId);
  }

 private:
  // Not owned: the service must outlive every shared pointer to this adapter.
  PersistenceService& _p;
};

}  // namespace

// The shared pointer owns just the adapter. Each call makes a new one, and adapters made from the
// same service work on the same store.
std::shared_ptr<ChatPersistence> chatPersistenceOf(PersistenceService& persistence) {
  return std::make_shared<PersistenceServiceChatPersistence>(persistence);
}

}  // namespace zt::app
