/*
 * Connects the server's callbacks to chatProvider, converting the server's message and delivery
 * types to the chat's on the way. Hooks for messages return an awaitable that ends with the
 * dispatched action, while ending a session is detached and its failure only logged. The state
 * hook remembers which sessions were last seen open and ends them as failed once the server
 * reports no state, then passes the report to the hook it replaced. Two functions at the end offer
 * the same awaited and detached pair for outgoing sessions.
 */
#include "app/provider/chat/chat_server_hooks.h"

#include <memory>
#include <set>

#include "app/provider/chat/chat_conversation_actions.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.Chat");

using platform::state::Container;

// A null error logs nothing, so a completion callback can pass on whatever it receives without
// testing it first.
void logDetachedFailure(const std::string& what, std::exception_ptr error) {
  if (error) kLog.warning(what, common::describeException(error));
}

asio::awaitable<void> ensureGroup(Container& container, GroupTransferContext group) {
  int members = 0;
  if (group.memberCount) {
    members = static_cast<int>(*group.memberCount);
  } else {
    // Unknown here: keep the count the conversation already shows.
    const ChatState& state = container.read(chatProvider);
    if (auto found = state.conversations.find("group:" + group.groupId);
        found != state.conversations.end()) {
      members = found->second.memberCount;
    }
  }
  EnsureGroupConversationAction ensure(
      ChatGroupInfo{.id = group.groupId, .name = group.groupName, .memberCount = members});
  auto ensuring = container.dispatchAsync(chatProvider, std::move(ensure));
  co_await std::move(ensuring);
}

asio::awaitable<void> addText(Container& container, std::string alias, std::string text,
                              std::string fingerprint, std::string ip) {
  std::optional<std::string> peerIp;
  if (!ip.empty()) peerIp = std::move(ip);
  AddIncomingTextMessageAction add(std::move(alias), std::move(fingerprint), std::move(peerIp),
                                   std::move(text));
  auto adding = container.dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
}

asio::awaitable<void> addFiles(Container& container,
                               std::vector<IncomingTransferMessage> messages) {
  std::vector<IncomingFileMessage> files;
  files.reserve(messages.size());
  // The whole offer becomes one action with its files in the order received: three messages give
  // one dispatch carrying three files, not three dispatches.
  for (const auto& message : messages) files.push_back(incomingFileMessageOf(message));
  AddIncomingFileMessageAction add(std::move(files));
  auto adding = container.dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
}

asio::awaitable<void> addFolder(Container& container, IncomingTransferMessage message) {
  AddIncomingFolderMessageAction add(incomingFileMessageOf(message));
  auto adding = container.dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
}

asio::awaitable<void> finalizeFile(Container& container, IncomingTransferMessage message) {
  FinalizeIncomingFileTransferAction finalize(incomingFileMessageOf(message));
  auto finalizing = container.dispatchAsync(chatProvider, std::move(finalize));
  co_await std::move(finalizing);
}

void finalizeSession(Container& container, ChatMessageDelivery delivery, std::string sessionId,
                     std::optional<std::string> folder) {
  container.dispatchDetached(
      chatProvider,
      FinalizeIncomingTransferSessionAction(delivery, std::move(sessionId), std::move(folder)),
      [](std::exception_ptr e) {
        logDetachedFailure("Finalize incoming transfer in chat failed", e);
      });
}

asio::awaitable<void> registerOutgoing(Container& container, std::string sessionId,
                                       common::Device target, std::vector<OutgoingChatFile> files,
                                       std::vector<std::string> fileIds) {
  RegisterOutgoingSessionAction registering(std::move(sessionId), std::move(target),
                                            std::move(files), std::move(fileIds));
  auto running = container.dispatchAsync(chatProvider, std::move(registering));
  co_await std::move(running);
}

}  // namespace

ChatMessageDelivery chatDeliveryOf(ChatDelivery delivery) {
  // There is no default label, so a compiler that checks enum switches can point out an enumerator
  // added to ChatDelivery later.
  switch (delivery) {
    case ChatDelivery::sending:
      return ChatMessageDelivery::sending;
    case ChatDelivery::sent:
      return ChatMessageDelivery::sent;
    case ChatDelivery::failed:
      return ChatMessageDelivery::failed;
    case ChatDelivery::received:
      return ChatMessageDelivery::received;
  }
  // Reached only by a value that none of the cases lists; it counts as failed, so the message does
  // not stay at sending.
  return ChatMessageDelivery::failed;
}

// Copies the server's view of a file into the chat's. Fields that may be absent are treated
// differently: a missing file id becomes an empty string, while an empty address and a missing
// member count leave their target fields at their defaults.
IncomingFileMessage incomingFileMessageOf(const IncomingTransferMessage& m) {
  IncomingFileMessage file{
      .alias = m.peerAlias,
      .peerFingerprint = m.peerFingerprint,
      .fileName = m.fileName,
      .filePath = m.filePath,
      .fileSize = m.fileSize,
      .delivery = chatDeliveryOf(m.delivery),
      .transferSessionId = m.sessionId,
      .transferFileId = m.fileId.value_or(""),
      .groupId = m.groupId,
      .groupName = m.groupName,
      .senderFingerprint = m.groupSenderFingerprint,
      .senderAlias = m.groupSenderAlias,
  };
  if (!m.peerIp.empty()) file.peerIp = m.peerIp;
  if (m.groupMemberCount) file.groupMemberCount = static_cast<int>(*m.groupMemberCount);
  return file;
}

void installChatServerHooks(ServerHooks& hooks, Container& container) {
  // The hooks live on after this function returns, so they capture a copied pointer rather than
  // the reference parameter.
  Container* c = &container;
  // This lambda and those for messages below are plain functions that return the helper's
  // awaitable, not coroutines themselves. The arguments move into the helper's own frame, so a
  // suspended call does not depend on the lambda object still existing.
  hooks.ensureGroupConversation = [c](GroupTransferContext group, std::string) {
    return ensureGroup(*c, std::move(group));
  };
  hooks.addIncomingTextMessage = [c](std::string alias, std::string text, std::string fingerprint,
                                     std::string ip) {
    return addText(*c, std::move(alias), std::move(text), std::move(fingerprint), std::move(ip));
  };
  hooks.addIncomingFileMessages = [c](std::vector<IncomingTransferMessage> m) {
    return addFiles(*c, std::move(m));
  };
  hooks.addIncomingFolderMessage = [c](IncomingTransferMessage m) {
    return addFolder(*c, std::move(m));
  };
  hooks.finalizeIncomingFileTransfer = [c](IncomingTransferMessage m) {
    return finalizeFile(*c, std::move(m));
  };
  hooks.finalizeIncomingTransferSession = [c](ChatDelivery delivery, std::string sessionId,
                                              std::optional<std::string> folder) {
    finalizeSession(*c, chatDeliveryOf(delivery), std::move(sessionId), std::move(folder));
  };

  // A stopped server answers no more uploads: whatever it was still receiving has failed.
  auto open = std::make_shared<std::set<std::string>>();
  // The hook is copied as it stands now. A state hook that is to be kept must be set before this
  // install, since assigning onStateChanged afterwards replaces the wrapper along with its session
  // tracking.
  auto previous = hooks.onStateChanged;
  // The set sits behind a shared pointer because std::function copies its target: copies of this
  // hook all work on the same set of open sessions.
  hooks.onStateChanged = [c, open, previous](const std::optional<ServerState>& state) {
    if (state) {
      // The set mirrors the latest state only. If a and b were open and the next state lists b, a
      // later stop fails b and leaves a alone.
      open->clear();
      for (const auto& [id, session] : state->sessions) open->insert(id);
    } else {
      for (const auto& id : *open)
        finalizeSession(*c, ChatMessageDelivery::failed, id, std::nullopt);
      // Emptying the set keeps a repeated report without state from failing the same sessions
      // twice.
      open->clear();
    }
    // The earlier hook runs for running and stopped states alike, after the finalising actions
    // have been dispatched but without waiting for them to finish.
    if (previous) previous(state);
  };
}

// The strings and lists are taken by value, so the coroutine owns them across suspensions. The
// container is held by reference and must outlive the awaited call.
asio::awaitable<void> registerOutgoingSessionInChat(Container& container, std::string sessionId,
                                                    common::Device target,
                                                    std::vector<OutgoingChatFile> files,
                                                    std::vector<std::string> fileIds) {
  auto running = registerOutgoing(container, std::move(sessionId), std::move(target),
                                  std::move(files), std::move(fileIds));
  co_await std::move(running);
}

// Returns before the action has finished, so a caller cannot learn the outcome here; an error
// appears only in the log.
void finalizeOutgoingSessionInChat(Container& container, std::string sessionId,
                                   common::SessionStatus status,
                                   std::map<std::string, common::FileStatus> fileStatuses) {
  container.dispatchDetached(
      chatProvider,
      FinalizeOutgoingSessionAction(std::move(sessionId), status, std::move(fileStatuses)),
      [](std::exception_ptr e) {
        logDetachedFailure("Finalize outgoing transfer in chat failed", e);
      });
}

}  // namespace zt::app
