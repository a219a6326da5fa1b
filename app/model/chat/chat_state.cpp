/*
 * Answers queries about one chat state and builds changed copies of it. Search, history and
 * loading marks sit in containers of their own, keyed by conversation id like the conversations
 * themselves, so an id without an entry gives an empty or false answer instead of an error. A
 * stored non-empty query decides whether messagesForConversation shows search results or loaded
 * messages. Queries leave the state untouched, and copyWith assembles a new one field by field.
 */
#include "app/model/chat/chat_state.h"

#include <algorithm>

namespace zt::app {

// Without their messages: the lists that show conversations redraw on every change of the chat
// (every file of a session that lands), and none of them reads a message. Copying a history of
// thousands of messages for each redraw made a long session quadratic.
std::vector<ChatConversation> ChatState::sortedConversations() const {
  std::vector<ChatConversation> sorted;
  sorted.reserve(conversations.size());
  for (const auto& [id, c] : conversations) {
    sorted.push_back(c.withoutMessages());
  }
  // Newest first. The sort is stable, so conversations with equal times keep their order in the
  // map and do not swap places between redraws.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ChatConversation& a, const ChatConversation& b) {
                     return a.updatedAt > b.updatedAt;
                   });
  return sorted;
}

const ChatConversation* ChatState::selectedConversation() const {
  if (!selectedConversationId) return nullptr;
  const auto found = conversations.find(*selectedConversationId);
  // Points into the map of this state and not to a copy, so a caller that moves on to a newer
  // state must look it up again there.
  return found == conversations.end() ? nullptr : &found->second;
}

std::vector<ChatMessage> ChatState::messagesForConversation(const std::string& id) const {
  // An empty stored query counts as no search. With a query but no results entry the list is
  // empty; it does not fall back to the loaded messages, which would look like matches.
  if (const auto query = searchQueryByConversation.find(id);
      query != searchQueryByConversation.end() && !query->second.empty()) {
    const auto results = searchResultsByConversation.find(id);
    return results == searchResultsByConversation.end() ? std::vector<ChatMessage>{}
                                                        : results->second;
  }
  const auto found = conversations.find(id);
  return found == conversations.end() ? std::vector<ChatMessage>{} : found->second.messages;
}

bool ChatState::hasMoreHistory(const std::string& id) const {
  const auto found = hasMoreHistoryByConversation.find(id);
  // Needs both an entry and a true value: an id never recorded reports no older messages.
  return found != hasMoreHistoryByConversation.end() && found->second;
}

bool ChatState::isLoadingRecentConversation(const std::string& id) const {
  return loadingRecentConversations.contains(id);
}

bool ChatState::isLoadingOlderConversation(const std::string& id) const {
  return loadingOlderConversations.contains(id);
}

bool ChatState::isSearchingConversation(const std::string& id) const {
  return searchingConversations.contains(id);
}

std::string ChatState::searchQueryForConversation(const std::string& id) const {
  const auto found = searchQueryByConversation.find(id);
  // An absent query and a stored empty one look the same to the caller, matching how
  // messagesForConversation treats them.
  return found == searchQueryByConversation.end() ? std::string() : found->second;
}

namespace {

// The given value, else a copy of the current one: a replaced field is never copied first
// (the conversations carry every loaded message).
template <class T>
T givenOr(std::optional<T>& given, const T& current) {
  // Moves out of the caller's optional, which stays engaged but holds a moved-from value, so each
  // change may be consumed only once.
  if (given) return std::move(*given);
  return current;
}

}  // namespace

ChatState ChatState::copyWith(ChatStateChanges changes) const {
  // Each field is named, in declaration order. One added to ChatState must be added here and to
  // the changes, or every copy would reset it to its default.
  ChatState copy{
      .conversations = givenOr(changes.conversations, conversations),
      .selectedConversationId =
          changes.selectedConversationId ? changes.selectedConversationId : selectedConversationId,
      .sessionMessageMap = givenOr(changes.sessionMessageMap, sessionMessageMap),
      .sessionConversationMap = givenOr(changes.sessionConversationMap, sessionConversationMap),
      .loadingRecentConversations =
          givenOr(changes.loadingRecentConversations, loadingRecentConversations),
      .loadingOlderConversations =
          givenOr(changes.loadingOlderConversations, loadingOlderConversations),
      .searchingConversations = givenOr(changes.searchingConversations, searchingConversations),
      .hasMoreHistoryByConversation =
          givenOr(changes.hasMoreHistoryByConversation, hasMoreHistoryByConversation),
      .searchResultsByConversation =
          givenOr(changes.searchResultsByConversation, searchResultsByConversation),
      .searchQueryByConversation =
          givenOr(changes.searchQueryByConversation, searchQueryByConversation),
  };
  // Runs last so that the flag wins over an id given in the same call: with id "a" and the flag
  // set, the copy has no selection.
  if (changes.clearSelectedConversation) copy.selectedConversationId.reset();
  return copy;
}

}  // namespace zt::app
