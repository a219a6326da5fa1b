/*
 * Adds text, file and system messages to group conversations. Each action takes its turn, makes
 * sure the conversation exists, builds its messages and the list to keep in memory, and passes
 * both to publishAndStore, which appends the messages, stores the conversations and returns the
 * new state. Incoming texts have two extra steps: a check for duplicates at the start and a
 * notification at the end. The state is read again after the waits that come before the lists are
 * built.
 */
#include "app/provider/chat/chat_group_actions.h"

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_media.h"
#include "app/provider/chat/chat_operations.h"
#include "platform/crypto/uuid.h"

namespace zt::app {

namespace {

// The group's conversation id, created with a placeholder group when missing (always ensured
// when `always`); none when it still does not exist.
asio::awaitable<std::optional<std::string>> findGroupConversation(ChatService& chat,
                                                                  const std::string& groupId,
                                                                  const std::string& groupName,
                                                                  bool always) {
  std::string id = groupConversationId(groupId);
  if (always || !chat.state().conversations.contains(id)) {
    // No member count is known here, so the conversation carries 0 until publishAndStore writes
    // the caller's count.
    EnsureGroupConversationAction ensure(ChatGroupInfo{.id = groupId, .name = groupName});
    // The calling action already holds the turn, so the ensure action runs nested inside it
    // instead of as an action of its own.
    auto ensuring = ChatAction::runNested(chat, std::move(ensure));
    id = co_await std::move(ensuring);
  }
  // Looks at the state as it is after the nested run. Callers go on to use conversations.at(id),
  // which throws for a missing id, so they must stop when they get no id.
  if (!chat.state().conversations.contains(id)) co_return std::nullopt;
  co_return id;
}

// Summary, state, one append of all new messages, archive.
asio::awaitable<ChatState> publishAndStore(ChatService& chat, const std::string& conversationId,
                                           std::vector<ChatMessage> added,
                                           std::vector<ChatMessage> runtime, std::int64_t now,
                                           const std::string& groupId, const std::string& groupName,
                                           int memberCount, std::optional<int> unread) {
  const ChatState& current = chat.state();
  const ChatConversation& conversation = current.conversations.at(conversationId);
  const SummaryChanges changes{.type = ChatConversationType::group,
                               .title = groupName,
                               .groupId = groupId,
                               .memberCount = memberCount,
                               .unread = unread};
  // The summary is made from the last new message, so added must not be empty; for three files
  // sent together it describes the third. An absent unread value asks for no new count.
  ChatConversation updated =
      applyLatestMessageSummary(conversation, added.back(), std::move(runtime), now, changes);
  ChatState next = withConversation(current, std::move(updated));
  // The job reads both values by reference. They stay alive because this coroutine waits for the
  // append before it goes on.
  auto append = [&conversationId, &added](ChatPersistence& p) {
    p.appendConversationMessages(conversationId, added);
  };
  auto appending = storeCall(chat, append);
  co_await std::move(appending);
  // Stored after the messages: if the append fails, this line is not reached and no stored summary
  // describes a message that was never saved.
  co_await storeConversations(chat, next);
  co_return next;
}

}  // namespace

asio::awaitable<ChatState> AddOutgoingGroupTextMessageAction::reduce() {
  auto held = co_await turn();
  const std::int64_t now = currentEpochMillis();
  auto finding = findGroupConversation(notifier(), _text.groupId, _text.groupName, false);
  const std::optional<std::string> id = co_await std::move(finding);
  if (!id) co_return state();
  std::vector<ChatMessage> added{ChatMessage{
      .id = _text.messageId,
      .kind = ChatMessageKind::text,
      .delivery = ChatMessageDelivery::sending,
      .outgoing = true,
      .content = _text.message,
      .senderFingerprint = _text.senderFingerprint,
      .senderAlias = _text.senderAlias,
      .timestamp = now,
  }};
  // Links the message id to its conversation before anything is stored. Outgoing texts and files
  // are indexed this way, incoming and system messages are not.
  notifier().indexMessage(_text.messageId, *id);
  // Read only now, because findGroupConversation may just have added the conversation.
  const ChatState& current = state();
  // Computed in a statement of its own, since added is moved away in the next call.
  std::vector<ChatMessage> runtime =
      appendRuntimeMessages(added, current.conversations.at(*id), *id, current);
  auto storing = publishAndStore(notifier(), *id, std::move(added), std::move(runtime), now,
                                 _text.groupId, _text.groupName, _text.memberCount, std::nullopt);
  co_return co_await std::move(storing);
}

asio::awaitable<ChatState> AddIncomingGroupTextMessageAction::reduce() {
  auto held = co_await turn();
  const std::string conversationId = groupConversationId(_text.groupId);
  const std::string& messageId = _text.messageId;
  // Asks the store, not the state, because memory may hold only part of the history or none of it.
  // A message id delivered twice ends here, so it raises no unread count and shows no second
  // notification.
  auto check = [&conversationId, &messageId](ChatPersistence& p) {
    return p.conversationContainsMessage(conversationId, messageId);
  };
  auto checking = storeCall(notifier(), check);
  if (co_await std::move(checking)) co_return state();

  const std::int64_t now = currentEpochMillis();
  auto finding = findGroupConversation(notifier(), _text.groupId, _text.groupName, false);
  const std::optional<std::string> id = co_await std::move(finding);
  if (!id) co_return state();
  const ChatMessage message{
      .id = _text.messageId,
      .kind = ChatMessageKind::text,
      .delivery = ChatMessageDelivery::received,
      .outgoing = false,
      .content = _text.message,
      .senderFingerprint = _text.senderFingerprint,
      .senderAlias = _text.senderAlias,
      .timestamp = now,
  };
  const ChatState& current = state();
  const ChatConversation& conversation = current.conversations.at(*id);
  // Messages in the open conversation count as read. In any other, the count grows by one, from 2
  // to 3 for example.
  const int unread = current.selectedConversationId == *id ? 0 : conversation.unread + 1;
  // As every append: the open conversation shows it, even a new group's that was still empty.
  std::vector<ChatMessage> runtime = appendRuntimeMessages({message}, conversation, *id, current);
  // The message is copied into the list because the notification below still needs it.
  auto storing = publishAndStore(notifier(), *id, {message}, std::move(runtime), now, _text.groupId,
                                 _text.groupName, _text.memberCount, unread);
  ChatState next = co_await std::move(storing);
  // Taken from the new state, so the notification sees the updated title and summary, but without
  // carrying the message list along.
  ChatConversation updated = withoutMessages(next.conversations.at(*id));
  std::string notifiedId = *id;
  // Comes last, so a message whose store write failed is not announced.
  auto notifying = notifier().notifications().notifyIncomingMessage(std::move(updated),
                                                                    std::move(notifiedId), message);
  co_await std::move(notifying);
  co_return next;
}

asio::awaitable<ChatState> AddOutgoingGroupFileMessagesAction::reduce() {
  auto held = co_await turn();
  const GroupFileMessages& send = _send;
  const std::int64_t now = currentEpochMillis();
  auto finding = findGroupConversation(notifier(), send.groupId, send.groupName, false);
  const std::optional<std::string> id = co_await std::move(finding);
  // Stops an empty send, for which publishAndStore would have no last message to summarise. The
  // conversation may already have been created at this point.
  if (!id || send.files.empty()) co_return state();

  std::vector<ChatMessage> added;
  // Files recognised as one folder become a single message with the folder's name and total size.
  // Only the first message id is used then, and no file id is set, since the message stands for
  // the whole transfer.
  if (const auto folder = folderTransferFromFiles(send.files)) {
    added.push_back(ChatMessage{
        .id = send.messageIds.empty() ? platform::crypto::generateUuidV4() : send.messageIds[0],
        .kind = ChatMessageKind::file,
        .delivery = ChatMessageDelivery::sending,
        .outgoing = true,
        .content = folder->rootName,
        .filePath = folder->folderPath,
        .fileSize = folder->totalSize,
        .transferSessionId = send.aggregateId,
        .timestamp = now,
    });
  } else {
    // Ids are matched to files by position, and a list that is too short is filled up with new
    // UUIDs: with three files and two message ids, the third file gets a generated one.
    for (std::size_t i = 0; i < send.files.size(); ++i) {
      const OutgoingChatFile& file = send.files[i];
      auto measuring = crossFileMediaAspectRatio(notifier(), file);
      const std::optional<double> ratio = co_await std::move(measuring);
      // Timestamps rise by one millisecond per file, so sorting by time keeps the order of
      // sending: with now at 1000, three files get 1000, 1001 and 1002.
      added.push_back(ChatMessage{
          .id =
              i < send.messageIds.size() ? send.messageIds[i] : platform::crypto::generateUuidV4(),
          .kind = ChatMessageKind::file,
          .delivery = ChatMessageDelivery::sending,
          .outgoing = true,
          .content = file.name,
          .filePath = file.path,
          .fileSize = file.size,
          .transferSessionId = send.aggregateId,
          .transferFileId =
              i < send.fileIds.size() ? send.fileIds[i] : platform::crypto::generateUuidV4(),
          .mediaAspectRatio = ratio,
          .timestamp = now + static_cast<std::int64_t>(i),
      });
    }
  }
  for (const auto& m : added) notifier().indexMessage(m.id, *id);
  // Read after the loop, because measuring each file suspends and the state may have changed
  // meanwhile.
  const ChatState& current = state();
  std::vector<ChatMessage> runtime =
      appendRuntimeMessages(added, current.conversations.at(*id), *id, current);
  auto storing = publishAndStore(notifier(), *id, std::move(added), std::move(runtime), now,
                                 send.groupId, send.groupName, send.memberCount, std::nullopt);
  co_return co_await std::move(storing);
}

asio::awaitable<ChatState> AddGroupSystemMessageAction::reduce() {
  auto held = co_await turn();
  // Passing true runs the ensure action even for an existing conversation, so its title takes on
  // the name given here.
  auto finding = findGroupConversation(notifier(), _groupId, _groupName, true);
  const std::optional<std::string> id = co_await std::move(finding);
  if (!id) co_return state();
  const std::int64_t now = currentEpochMillis();
  // A system message has no sending phase: an outgoing one is stored as sent from the start, and
  // nothing has to update it later.
  std::vector<ChatMessage> added{ChatMessage{
      .id = platform::crypto::generateUuidV4(),
      .kind = ChatMessageKind::system,
      .delivery = _outgoing ? ChatMessageDelivery::sent : ChatMessageDelivery::received,
      .outgoing = _outgoing,
      .content = _message,
      .timestamp = now,
  }};
  const ChatState& current = state();
  const ChatConversation& conversation = current.conversations.at(*id);
  // Stays empty when the conversation is open or the caller does not want the message counted. An
  // incoming text differs here, as it writes 0 for the open conversation.
  std::optional<int> unread;
  if (_incrementUnread && current.selectedConversationId != *id) unread = conversation.unread + 1;
  std::vector<ChatMessage> runtime = appendRuntimeMessages(added, conversation, *id, current);
  auto storing = publishAndStore(notifier(), *id, std::move(added), std::move(runtime), now,
                                 _groupId, _groupName, _memberCount, unread);
  co_return co_await std::move(storing);
}

}  // namespace zt::app
