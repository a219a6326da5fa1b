#pragma once
// The one state value of the chat service: the conversations in insertion order, the
// selection, the links of outgoing sessions to their messages, and the loading and search
// marks per conversation. Never modified: every change is a copy made with copyWith.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "app/model/chat/chat_message.h"
#include "platform/json/codec.h"
#include "platform/json/linked_map.h"

namespace zt::app {

template <class V>
using ChatMap = platform::json::LinkedMap<std::string, V>;

// The message ids of one outgoing session, shared by every copy of the state: a session of
// thousands of files has as many, and every change of the chat copies the state.
class SessionMessageIds {
 public:
  SessionMessageIds() = default;
  explicit SessionMessageIds(std::vector<std::string> ids)
      : _ids(std::make_shared<const std::vector<std::string>>(std::move(ids))) {}

  const std::vector<std::string>& list() const { return _ids ? *_ids : none(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }

  friend bool operator==(const SessionMessageIds& a, const SessionMessageIds& b) {
    return a._ids == b._ids || a.list() == b.list();
  }

 private:
  static const std::vector<std::string>& none() {
    static const std::vector<std::string> nothing;
    return nothing;
  }
  std::shared_ptr<const std::vector<std::string>> _ids;
};

// Arguments of ChatState::copyWith; absent ones keep the current value. With
// clearSelectedConversation the copy has no selection, whatever selectedConversationId says.
struct ChatStateChanges {
  std::optional<ChatMap<ChatConversation>> conversations{};
  std::optional<std::string> selectedConversationId{};
  std::optional<ChatMap<SessionMessageIds>> sessionMessageMap{};
  std::optional<ChatMap<std::string>> sessionConversationMap{};
  std::optional<std::set<std::string>> loadingRecentConversations{};
  std::optional<std::set<std::string>> loadingOlderConversations{};
  std::optional<std::set<std::string>> searchingConversations{};
  std::optional<ChatMap<bool>> hasMoreHistoryByConversation{};
  std::optional<ChatMap<std::vector<ChatMessage>>> searchResultsByConversation{};
  std::optional<ChatMap<std::string>> searchQueryByConversation{};
  bool clearSelectedConversation = false;
};

struct ChatState {
  ChatMap<ChatConversation> conversations{};  // by id; a replaced entry keeps its place
  std::optional<std::string> selectedConversationId{};
  // Outgoing sessions registered in chat and not finalised yet: their message ids ...
  ChatMap<SessionMessageIds> sessionMessageMap{};
  // ... and their conversation.
  ChatMap<std::string> sessionConversationMap{};
  std::set<std::string> loadingRecentConversations{};
  std::set<std::string> loadingOlderConversations{};
  std::set<std::string> searchingConversations{};
  ChatMap<bool> hasMoreHistoryByConversation{};
  ChatMap<std::vector<ChatMessage>> searchResultsByConversation{};  // stored order
  ChatMap<std::string> searchQueryByConversation{};                 // trimmed queries

  // updatedAt descending; equal times in no defined order.
  std::vector<ChatConversation> sortedConversations() const;
  // Null when nothing is selected or the id is unknown; valid as long as this state.
  const ChatConversation* selectedConversation() const;
  // The search results while a non-empty query is stored for the conversation (empty while
  // the search runs), else its loaded messages; empty for an unknown id.
  std::vector<ChatMessage> messagesForConversation(const std::string& id) const;
  bool hasMoreHistory(const std::string& id) const;
  bool isLoadingRecentConversation(const std::string& id) const;
  bool isLoadingOlderConversation(const std::string& id) const;
  bool isSearchingConversation(const std::string& id) const;
  std::string searchQueryForConversation(const std::string& id) const;

  ChatState copyWith(ChatStateChanges changes) const;

  bool operator==(const ChatState&) const = default;
};
ZT_JSON_RECORD(ChatState,
               (conversations, selectedConversationId, sessionMessageMap, sessionConversationMap,
                loadingRecentConversations, loadingOlderConversations, searchingConversations,
                hasMoreHistoryByConversation, searchResultsByConversation,
                searchQueryByConversation))

}  // namespace zt::app

// In JSON as the list itself.
template <>
struct zt::platform::json::Codec<zt::app::SessionMessageIds> {
  static Json write(const zt::app::SessionMessageIds& ids) { return Json(ids.list()); }
  static zt::app::SessionMessageIds read(const Json& value) {
    if (!value.is_array()) throw MappingError("expected a list of message ids");
    std::vector<std::string> ids;
    for (const Json& id : value) {
      if (!id.is_string()) throw MappingError("expected a message id");
      ids.push_back(id.get<std::string>());
    }
    return zt::app::SessionMessageIds(std::move(ids));
  }
};
