/*
 * Turns requests about conversations into new ChatState values and writes the matching change to
 * the chat stores. The coroutine actions first wait for their turn and hold it until they return.
 * Those that read messages publish an interim state with a loading or searching mark, let pending
 * writes settle, load from the store, and then build the result on a freshly read state() instead
 * of the one they started from. Requests with nothing to do mostly return the current state
 * unchanged.
 */
#include "app/provider/chat/chat_conversation_actions.h"

#include "app/provider/chat/chat_media.h"
#include "app/provider/chat/chat_operations.h"

namespace zt::app {

namespace {

// Works on a copy, so the state the map came from keeps its entry. A key that is absent is no
// error and leaves the copy as it was.
template <class V>
ChatMap<V> without(ChatMap<V> map, const std::string& key) {
  map.erase(key);
  return map;
}

std::set<std::string> without(std::set<std::string> set, const std::string& key) {
  set.erase(key);
  return set;
}

// Adding a key that is already there changes nothing, so a conversation marked twice is still
// unmarked by a single removal.
std::set<std::string> with(std::set<std::string> set, const std::string& key) {
  set.insert(key);
  return set;
}

}  // namespace

// Searches in up to three steps, from the surest trait to the weakest, then builds a complete
// replacement from the request and the conversation found. The id returned is the one really used,
// which can differ from the candidate.
asio::awaitable<std::pair<ChatState, std::string>> EnsureConversationAction::reduce() {
  auto held = co_await turn();
  const ChatState& current = state();
  const std::string candidate = conversationIdFor(_alias, _peerFingerprint, _peerIp);

  const ChatConversation* existing = nullptr;
  if (auto found = current.conversations.find(candidate); found != current.conversations.end()) {
    existing = &found->second;
  }
  // A conversation may be stored under another id than the candidate, so the fingerprint is
  // compared next. Without the check for an empty one, a request lacking a fingerprint would match
  // the first conversation that has none, which could even be a group.
  if (!existing && !_peerFingerprint.empty()) {
    for (const auto& [id, conversation] : current.conversations) {
      if (conversation.peerFingerprint == _peerFingerprint) {
        existing = &conversation;
        break;
      }
    }
  }
  // Addresses change hands on a LAN: an IP identifies a peer only while neither side knows a
  // fingerprint.
  const bool withoutFingerprint = trimmedText(_peerFingerprint).empty();
  if (!existing && withoutFingerprint && _peerIp && !_peerIp->empty()) {
    for (const auto& [id, conversation] : current.conversations) {
      if (conversation.type == ChatConversationType::direct &&
          conversation.peerFingerprint.empty() && conversation.peerIp == _peerIp) {
        existing = &conversation;
        break;
      }
    }
  }

  ChatConversation next;
  // A match keeps its stored id, because messages are loaded and removed by that id. Taking the
  // candidate instead would open a second conversation and leave the history behind.
  next.id = existing ? existing->id : candidate;
  next.type = ChatConversationType::direct;
  // A known fingerprint stays: a later request without one (or claiming another) must not
  // rename whom the history belongs to.
  next.peerFingerprint =
      existing && !existing->peerFingerprint.empty() ? existing->peerFingerprint : _peerFingerprint;
  if (!trimmedText(_alias).empty()) {
    next.title = _alias;
  } else {
    next.title = existing ? existing->title : "Unknown";
  }
  // Only an absent IP falls back to the stored one; an IP given in the request replaces it, so the
  // conversation follows a peer whose address has changed.
  next.peerIp = _peerIp ? _peerIp : (existing ? existing->peerIp : std::nullopt);
  next.groupId = std::nullopt;
  next.memberCount = 0;
  // next starts from default values, so whatever must survive has to be copied here; a field left
  // out would be reset each time the conversation is ensured. Keeping updatedAt also means that
  // merely looking up a conversation does not make it look recently used.
  if (existing) {
    next.updatedAt = existing->updatedAt;
    next.unread = existing->unread;
    next.messageCount = existing->messageCount;
    next.lastMessagePreview = existing->lastMessagePreview;
    next.lastMessageKind = existing->lastMessageKind;
    next.messages = existing->messages;
  } else {
    next.updatedAt = currentEpochMillis();
  }
  // Copied before next is moved into the new state, as its id can no longer be relied on
  // afterwards.
  const std::string id = next.id;
  ChatState after = withConversation(current, std::move(next));
  // The new state is complete before this wait; current and existing point into the old state and
  // are not read after it.
  co_await storeConversations(notifier(), after);
  co_return std::pair(std::move(after), id);
}

// The id follows from the group id alone, so one lookup decides whether the conversation exists.
asio::awaitable<std::pair<ChatState, std::string>> EnsureGroupConversationAction::reduce() {
  auto held = co_await turn();
  const ChatState& current = state();
  const std::string id = groupConversationId(_group.id);
  const auto found = current.conversations.find(id);
  const ChatConversation* existing =
      found == current.conversations.end() ? nullptr : &found->second;

  ChatConversation next;
  next.id = id;
  next.type = ChatConversationType::group;
  next.peerIp = std::nullopt;
  next.groupId = _group.id;
  next.memberCount = _group.memberCount;
  // A blank name does not wipe a known title: a group stored as "Team" keeps that title when the
  // request brings only spaces, and a new one becomes "Group".
  if (!trimmedText(_group.name).empty()) {
    next.title = _group.name;
  } else {
    next.title = existing ? existing->title : "Group";
  }
  if (existing) {
    next.updatedAt = existing->updatedAt;
    next.unread = existing->unread;
    next.messageCount = existing->messageCount;
    next.lastMessagePreview = existing->lastMessagePreview;
    next.lastMessageKind = existing->lastMessageKind;
    next.messages = existing->messages;
  } else {
    next.updatedAt = currentEpochMillis();
  }
  ChatState after = withConversation(current, std::move(next));
  co_await storeConversations(notifier(), after);
  co_return std::pair(std::move(after), id);
}

// Shows the conversation as selected and read at once, then saves that, clears its notifications
// and fetches the newest page, which arrives with the returned state.
asio::awaitable<ChatState> SelectConversationAction::reduce() {
  auto held = co_await turn();
  const std::string& id = _conversationId;
  const ChatState& current = state();
  const auto found = current.conversations.find(id);
  if (found == current.conversations.end()) co_return current;
  const ChatConversation& conversation = found->second;
  // Skips the work only if the conversation is selected, read, loaded and not marked as loading.
  // An empty message list counts as not loaded, and a loading mark left by a failed attempt lets
  // the next selection try again.
  if (current.selectedConversationId == id && conversation.unread == 0 &&
      !current.isLoadingRecentConversation(id) && !conversation.messages.empty()) {
    co_return current;
  }

  // Remembered before the count is set to zero, so the store is asked to mark the conversation as
  // read only when something was unread.
  const bool hadUnread = conversation.unread != 0;
  ChatConversation read = conversation;
  read.unread = 0;
  ChatState interim =
      withConversation(current, read)
          .copyWith(ChatStateChanges{
              .selectedConversationId = id,
              .loadingRecentConversations = with(current.loadingRecentConversations, id),
              .searchResultsByConversation = without(current.searchResultsByConversation, id),
              .searchQueryByConversation = without(current.searchQueryByConversation, id),
          });
  // Published before the slow calls so that the selection and the loading mark are visible
  // meanwhile. current and conversation refer to the state being replaced and are not used from
  // here on.
  notifier().publish(std::move(interim));

  const std::optional<std::string> markRead = hadUnread ? std::optional(id) : std::nullopt;
  auto select = [&id, &markRead](ChatPersistence& p) { p.setConversationSelection(id, markRead); };
  auto selecting = storeCall(notifier(), select);
  co_await std::move(selecting);

  const std::string clearedId = id;
  auto clearing = notifier().notifications().clearConversationNotifications(clearedId);
  co_await std::move(clearing);

  // Message writes still pending must land first, or the page read below could lack the newest
  // messages.
  co_await notifier().settleWrites();
  auto load = [&id](ChatPersistence& p) { return p.loadRecentConversationMessages(id); };
  auto loading = storeCall(notifier(), load);
  ChatMessagePage page = co_await std::move(loading);
  // Only the messages are moved out of the page; its hasMore flag is still needed below.
  auto hydrating = hydrateMediaAspectRatios(notifier(), id, std::move(page.messages));
  std::vector<ChatMessage> messages = co_await std::move(hydrating);

  // From the newest state: nothing published while this waited is dropped.
  const ChatState& latest = state();
  ChatMap<ChatConversation> conversations = latest.conversations;
  // If the conversation has vanished from the newest state, its messages are dropped instead of
  // bringing it back.
  if (auto it = conversations.find(id); it != conversations.end()) {
    it->second.messages = std::move(messages);
  }
  ChatMap<bool> hasMore = latest.hasMoreHistoryByConversation;
  hasMore.insert_or_assign(id, page.hasMore);
  co_return latest.copyWith(ChatStateChanges{
      .conversations = std::move(conversations),
      .loadingRecentConversations = without(latest.loadingRecentConversations, id),
      .hasMoreHistoryByConversation = std::move(hasMore),
  });
}

asio::awaitable<ChatState> ClearSelectedConversationAction::reduce() {
  auto held = co_await turn();
  const std::string& id = _conversationId;
  const ChatState& current = state();
  // A late request to close one conversation must not deselect another that was opened in the
  // meantime.
  if (current.selectedConversationId != id) co_return current;
  ChatMap<ChatConversation> conversations = current.conversations;
  // Frees the messages in memory only. The store keeps them, and the next selection loads the
  // newest page again.
  if (auto it = conversations.find(id); it != conversations.end()) it->second.messages.clear();
  ChatState next = current.copyWith(ChatStateChanges{
      .conversations = std::move(conversations),
      .loadingRecentConversations = without(current.loadingRecentConversations, id),
      .loadingOlderConversations = without(current.loadingOlderConversations, id),
      .searchingConversations = without(current.searchingConversations, id),
      .searchResultsByConversation = without(current.searchResultsByConversation, id),
      .searchQueryByConversation = without(current.searchQueryByConversation, id),
      .clearSelectedConversation = true,
  });
  auto clear = [](ChatPersistence& p) { p.setConversationSelection(std::nullopt, std::nullopt); };
  auto clearing = storeCall(notifier(), clear);
  co_await std::move(clearing);
  co_return next;
}

asio::awaitable<ChatState> RemoveConversationAction::reduce() {
  auto held = co_await turn();
  const std::string& id = _conversationId;
  const ChatState& current = state();
  if (!current.conversations.contains(id)) co_return current;
  // Decides whether the selection is cleared too; removing a conversation that is not open leaves
  // the open one selected.
  const bool wasSelected = current.selectedConversationId == id;
  ChatState next = current.copyWith(ChatStateChanges{
      .conversations = without(current.conversations, id),
      .loadingRecentConversations = without(current.loadingRecentConversations, id),
      .loadingOlderConversations = without(current.loadingOlderConversations, id),
      .searchingConversations = without(current.searchingConversations, id),
      .hasMoreHistoryByConversation = without(current.hasMoreHistoryByConversation, id),
      .searchResultsByConversation = without(current.searchResultsByConversation, id),
      .searchQueryByConversation = without(current.searchQueryByConversation, id),
      .clearSelectedConversation = wasSelected,
  });
  co_await notifier().settleWrites();  // a write behind would bring the file back
  // Messages are removed before the shortened list is written, so if the removal fails, the stored
  // list still names the conversation.
  auto remove = [&id](ChatPersistence& p) { p.removeConversationMessages(id); };
  auto removing = storeCall(notifier(), remove);
  co_await std::move(removing);
  std::vector<ChatConversation> list = conversationList(next);
  const std::optional<std::string> selected = next.selectedConversationId;
  // The captured locals stay alive because the coroutine waits for the job. The list is moved out
  // through its reference, so this may run only once.
  auto write = [&list, &selected](ChatPersistence& p) {
    p.setConversationState(std::move(list), selected);
  };
  auto writing = storeCall(notifier(), write);
  co_await std::move(writing);
  co_return next;
}

asio::awaitable<ChatState> LoadOlderMessagesAction::reduce() {
  auto held = co_await turn();
  const std::string& id = _conversationId;
  const ChatState& current = state();
  const auto found = current.conversations.find(id);
  // Paging needs a loaded message to start from, more history in the store, no load already under
  // way and no active search in this conversation. The lookup is tested first because the later
  // tests read through it.
  if (found == current.conversations.end() || found->second.messages.empty() ||
      current.isLoadingOlderConversation(id) || !current.searchQueryForConversation(id).empty() ||
      !current.hasMoreHistory(id)) {
    co_return current;
  }
  // The front message is the oldest in memory. With messages 41 to 60 loaded, the anchor is 41,
  // and a page holding 21 to 40 extends the list to 21 to 60.
  const std::string anchor = found->second.messages.front().id;
  notifier().publish(current.copyWith(
      ChatStateChanges{.loadingOlderConversations = with(current.loadingOlderConversations, id)}));

  co_await notifier().settleWrites();
  auto load = [&id, &anchor](ChatPersistence& p) {
    return p.loadOlderConversationMessages(id, anchor);
  };
  auto loading = storeCall(notifier(), load);
  ChatMessagePage page = co_await std::move(loading);
  auto hydrating = hydrateMediaAspectRatios(notifier(), id, std::move(page.messages));
  std::vector<ChatMessage> older = co_await std::move(hydrating);

  const ChatState& latest = state();
  ChatMap<ChatConversation> conversations = latest.conversations;
  if (auto it = conversations.find(id); it != conversations.end()) {
    // The older page goes in front of the newest state's list, not of the list seen at the start,
    // so messages added during the wait are kept.
    older.insert(older.end(), it->second.messages.begin(), it->second.messages.end());
    it->second.messages = std::move(older);
  }
  ChatMap<bool> hasMore = latest.hasMoreHistoryByConversation;
  hasMore.insert_or_assign(id, page.hasMore);
  co_return latest.copyWith(ChatStateChanges{
      .conversations = std::move(conversations),
      .loadingOlderConversations = without(latest.loadingOlderConversations, id),
      .hasMoreHistoryByConversation = std::move(hasMore),
  });
}

asio::awaitable<ChatState> SearchConversationMessagesAction::reduce() {
  auto held = co_await turn();
  const std::string& id = _conversationId;
  const std::string query = trimmedText(_query);
  const ChatState& current = state();
  // A blank query ends the search without asking the store: both the query and its results are
  // removed.
  if (query.empty()) {
    co_return current.copyWith(ChatStateChanges{
        .searchResultsByConversation = without(current.searchResultsByConversation, id),
        .searchQueryByConversation = without(current.searchQueryByConversation, id),
    });
  }
  ChatMap<std::string> queries = current.searchQueryByConversation;
  queries.insert_or_assign(id, query);
  // The query is published before results exist. From then on LoadOlderMessagesAction refuses to
  // page this conversation until the query is removed.
  notifier().publish(current.copyWith(ChatStateChanges{
      .searchingConversations = with(current.searchingConversations, id),
      .searchQueryByConversation = std::move(queries),
  }));

  co_await notifier().settleWrites();
  auto search = [&id, &query](ChatPersistence& p) {
    return p.searchConversationMessages(id, query);
  };
  auto searching = storeCall(notifier(), search);
  std::vector<ChatMessage> found = co_await std::move(searching);
  auto hydrating = hydrateMediaAspectRatios(notifier(), id, std::move(found));
  std::vector<ChatMessage> results = co_await std::move(hydrating);

  const ChatState& latest = state();
  ChatMap<std::vector<ChatMessage>> byConversation = latest.searchResultsByConversation;
  // A search without matches stores an empty list, which is different from having no entry at all.
  byConversation.insert_or_assign(id, std::move(results));
  co_return latest.copyWith(ChatStateChanges{
      .searchingConversations = without(latest.searchingConversations, id),
      .searchResultsByConversation = std::move(byConversation),
  });
}

// Takes no turn, so it does not queue behind an action that is waiting for the store. Only the
// state in memory changes.
ChatState ClearConversationSearchAction::reduce() {
  const std::string& id = _conversationId;
  const ChatState& current = state();
  return current.copyWith(ChatStateChanges{
      .searchingConversations = without(current.searchingConversations, id),
      .searchResultsByConversation = without(current.searchResultsByConversation, id),
      .searchQueryByConversation = without(current.searchQueryByConversation, id),
  });
}

// Ignores state() and builds its result from persistence alone. It waits for its turn first, like
// the other coroutine actions, before replacing what they work on.
asio::awaitable<ChatState> ReloadPersistedChatStateAction::reduce() {
  auto held = co_await turn();
  co_return ChatService::buildPersistedState(notifier().persistence());
}

}  // namespace zt::app
