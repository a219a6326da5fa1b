/*
 * Turns the server's reports about incoming texts, files, folders and groups into actions on
 * chatProvider. The coroutine methods build one action, dispatch it and await it, so an error
 * thrown by the dispatch reaches the caller; finalising a whole session is detached and only logs.
 * The delegate's own state is the set of open session ids, refreshed from each reported server
 * state and used up when a report carries none.
 */
#include "app/provider/chat/chat_server_delegate.h"

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Chat");
}  // namespace

asio::awaitable<void> ChatServerDelegate::ensureGroupConversation(GroupTransferContext group,
                                                                  std::string) {
  // A reported count wins, then the count stored under the prefixed key, then 0. For groupId g1
  // without a count the key is group:g1, and a stored 5 is sent back as 5 instead of being
  // replaced by 0.
  int members = 0;
  if (group.memberCount) {
    members = static_cast<int>(*group.memberCount);
  } else {
    // Unknown here: keep the count the conversation already shows.
    const ChatState& state = _container.read(chatProvider);
    if (auto found = state.conversations.find("group:" + group.groupId);
        found != state.conversations.end()) {
      members = found->second.memberCount;
    }
  }
  EnsureGroupConversationAction ensure(
      ChatGroupInfo{.id = group.groupId, .name = group.groupName, .memberCount = members});
  auto ensuring = _container.dispatchAsync(chatProvider, std::move(ensure));
  co_await std::move(ensuring);
}

asio::awaitable<void> ChatServerDelegate::addIncomingTextMessage(std::string alias,
                                                                 std::string text,
                                                                 std::string fingerprint,
                                                                 std::string ip) {
  std::optional<std::string> peerIp;
  // An empty address is passed on as an unset optional, not as an empty string.
  if (!ip.empty()) peerIp = std::move(ip);
  AddIncomingTextMessageAction add(std::move(alias), std::move(fingerprint), std::move(peerIp),
                                   std::move(text));
  auto adding = _container.dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
}

asio::awaitable<void> ChatServerDelegate::addIncomingFileMessages(IncomingFileOffer offer) {
  AddIncomingFileMessageAction add(std::move(offer));
  auto adding = _container.dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
}

asio::awaitable<void> ChatServerDelegate::addIncomingFolderMessage(IncomingFileMessage folder) {
  AddIncomingFolderMessageAction add(std::move(folder));
  auto adding = _container.dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
}

asio::awaitable<void> ChatServerDelegate::finalizeIncomingFileTransfer(IncomingFileMessage file) {
  FinalizeIncomingFileTransferAction finalize(std::move(file));
  auto finalizing = _container.dispatchAsync(chatProvider, std::move(finalize));
  co_await std::move(finalizing);
}

void ChatServerDelegate::finalizeIncomingTransferSession(ChatMessageDelivery delivery,
                                                         std::string sessionId,
                                                         std::optional<std::string> folder) {
  _container.dispatchDetached(
      chatProvider,
      FinalizeIncomingTransferSessionAction(delivery, std::move(sessionId), std::move(folder)),
      [](std::exception_ptr e) {
        if (e)
          kLog.warning("Finalize incoming transfer in chat failed", common::describeException(e));
      });
}

void ChatServerDelegate::onStateChanged(const std::optional<ServerState>& state) {
  // A stopped server answers no more uploads: whatever it was still receiving has failed.
  if (state) {
    // Rebuilding the whole set also drops sessions that ended while the server kept running. After
    // reports with a and b, then b alone, then no state, only b is finalised as failed.
    _openSessions.clear();
    for (const auto& [id, session] : state->sessions) _openSessions.insert(id);
    return;
  }
  // The ids move into a local set and the member is cleared explicitly, because a moved-from set
  // has unspecified contents. A second report without state then finds nothing left to finalise.
  const std::set<std::string> open = std::move(_openSessions);
  _openSessions.clear();
  for (const auto& id : open) {
    finalizeIncomingTransferSession(ChatMessageDelivery::failed, id, std::nullopt);
  }
}

}  // namespace zt::app
