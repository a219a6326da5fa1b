/*
 * Turns transfers, incoming texts and system notes into stored chat messages and later settles the
 * delivery of those still sending. Each reduce() first takes a turn, then finds its conversation
 * through a nested ensure action, the session maps in the state or the service's indexes, writes
 * through storeCall and returns the next state. Adding comes before finalising: registering an
 * outgoing session fills the two session maps its finaliser reads, and adding incoming files fills
 * the indexes that let their finalisers avoid reading history. The helpers make large sessions
 * message by message, so that their cost in memory stays low.
 */
#include "app/provider/chat/chat_transfer_actions.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_media.h"
#include "app/provider/chat/chat_operations.h"
#include "app/provider/network/server/controller/receive_controller.h"
#include "common/util/folder_root.h"
#include "platform/crypto/uuid.h"

namespace zt::app {

namespace {

// Both the id and the name must hold more than blanks. A group id with the name "  " therefore
// counts as a transfer from the peer, and its message lands in the peer's own conversation.
bool isGroupTransfer(const IncomingFileMessage& m) {
  return m.groupId && !trimmedText(*m.groupId).empty() && m.groupName &&
         !trimmedText(*m.groupName).empty();
}

// The conversation that gets an incoming file or folder: the group's, else the peer's.
asio::awaitable<std::string> incomingConversationId(const IncomingFileMessage& m,
                                                    ChatService& chat) {
  // The ensure actions run nested because the calling action already holds the turn: a plain
  // dispatch would wait for a turn that ends only when its caller does.
  if (isGroupTransfer(m)) {
    EnsureGroupConversationAction ensure(ChatGroupInfo{.id = *m.groupId, .name = *m.groupName});
    auto ensuring = ChatAction::runNested(chat, std::move(ensure));
    co_return co_await std::move(ensuring);
  }
  EnsureConversationAction ensure(m.alias, m.peerFingerprint, m.peerIp);
  auto ensuring = ChatAction::runNested(chat, std::move(ensure));
  co_return co_await std::move(ensuring);
}

// What the tail of an append needs of the messages it stored.
struct StoredMessages {
  // Counts every message handed to the store, also those not kept in `shown`, so unread and
  // message counts stay right for a conversation that is not open.
  int count = 0;
  // storeMessages leaves this empty. The caller sets it before tellIncoming, which does nothing
  // without it.
  std::optional<ChatMessage> last;
  // The newest of them, for a conversation that shows its messages.
  std::vector<ChatMessage> shown;
};

// Stores what `next` hands over in one write, keeping of it what an open conversation shows
// (the caller knows the last): a large offer's messages never stand whole in memory.
asio::awaitable<StoredMessages> storeMessages(ChatService& chat, const std::string& conversationId,
                                              ChatMessageSource next) {
  const ChatState& current = chat.state();
  const ChatConversation& conversation = current.conversations.at(conversationId);
  // Decided before the write starts, so the callback below needs no chat state while the store
  // runs it. A closed conversation with nothing loaded gets no copies at all.
  const bool shows =
      !conversation.messages.empty() || current.selectedConversationId == conversationId;
  StoredMessages stored;
  auto append = [&conversationId, &next, &stored, shows](ChatPersistence& p) {
    // The store pulls messages one at a time until it gets null. The pointer is good only until
    // the next pull, as a source may reuse one message object, so anything kept must be copied
    // here.
    p.appendConversationMessagesFrom(conversationId, [&]() -> const ChatMessage* {
      const ChatMessage* message = next();
      if (!message) return nullptr;
      ++stored.count;
      if (shows) {
        stored.shown.push_back(*message);
        // The open window holds no more than its limit; one more tells it that history lies
        // behind.
        if (stored.shown.size() > 2 * kOpenWindowLimit) {
          // Trimming at twice the limit rather than on every message keeps the erases rare. With a
          // limit of 50, the 101st message triggers it and the newest 51 stay; the next trim comes
          // 50 messages later.
          stored.shown.erase(stored.shown.begin(), stored.shown.end() - long(kOpenWindowLimit + 1));
        }
      }
      return message;
    });
  };
  auto appending = storeCall(chat, append);
  co_await std::move(appending);
  co_return stored;
}

// The tail of every incoming append: summary, state, archive, notification. Several messages
// (the files of one offer) count as that many appends, with one notification, for the last.
asio::awaitable<ChatState> tellIncoming(ChatService& chat, const std::string& conversationId,
                                        StoredMessages stored, SummaryChanges changes) {
  const ChatState& current = chat.state();
  // Nothing was stored, so the state goes back as it is, with no archive write and no
  // notification.
  if (!stored.last) co_return current;
  const ChatConversation& conversation = current.conversations.at(conversationId);
  const bool selected = current.selectedConversationId == conversationId;
  // A selected conversation counts as read. Otherwise, with 2 unread before and an offer of 3
  // files, the result is 5.
  changes.unread = selected ? 0 : conversation.unread + stored.count;
  const ChatMessage last = std::move(*stored.last);
  ChatConversation updated = applyLatestMessageSummary(
      conversation, last,
      appendRuntimeMessages(stored.shown, conversation, conversationId, current), last.timestamp,
      changes);
  // Swapping with an empty vector gives the memory back before the waits below; clear() would keep
  // the capacity.
  std::vector<ChatMessage>().swap(stored.shown);
  updated.messageCount = conversation.messageCount + stored.count;
  // Taken before `updated` is moved into the state on the next line. The notification gets the
  // summary without the loaded messages.
  ChatConversation summary = withoutMessages(updated);
  ChatState next = withConversation(current, std::move(updated));
  // The archive is written before the notification goes out, so a failed write raises no
  // notification for a state that was never stored.
  co_await storeConversations(chat, next);
  std::string id = conversationId;
  auto notifying =
      chat.notifications().notifyIncomingMessage(std::move(summary), std::move(id), last);
  co_await std::move(notifying);
  co_return next;
}

// The one-message form of storeMessages followed by tellIncoming. `one` lives in this coroutine
// until the write has ended, because the source reads from it, and `last` is filled in by hand
// because storeMessages does not set it.
asio::awaitable<ChatState> appendIncoming(ChatService& chat, const std::string& conversationId,
                                          const ChatMessage& message, SummaryChanges changes) {
  const std::vector<ChatMessage> one{message};
  auto storing = storeMessages(chat, conversationId, sourceOf(one));
  StoredMessages stored = co_await std::move(storing);
  stored.last = message;
  auto telling = tellIncoming(chat, conversationId, std::move(stored), std::move(changes));
  co_return co_await std::move(telling);
}

// Applies `change` to the conversation's loaded messages in the newest state.
ChatState withLoadedMessagesChanged(
    const ChatState& state, const std::string& conversationId,
    const std::function<std::optional<ChatMessage>(const ChatMessage&)>& change) {
  // Only loaded messages are touched; the stored ones are the caller's business. A conversation
  // that is gone or has nothing loaded gives the state back unchanged, and the conversation is put
  // back only when `change` returned a message for at least one entry.
  const auto found = state.conversations.find(conversationId);
  if (found == state.conversations.end() || found->second.messages.empty()) return state;
  ChatConversation conversation = found->second;
  bool changed = false;
  for (ChatMessage& message : conversation.messages) {
    if (auto next = change(message)) {
      message = std::move(*next);
      changed = true;
    }
  }
  return changed ? withConversation(state, std::move(conversation)) : state;
}

// The conversations that may hold messages of an incoming session, in map order.
std::vector<std::string> sessionConversations(const ChatService& chat, const ChatState& state,
                                              const std::string& sessionId) {
  // The index may still name a conversation that the state no longer has, so only ids found in
  // both are returned. A session this run has not indexed gives an empty list, and the callers
  // then read no conversation.
  std::vector<std::string> ids;
  const std::vector<std::string>* indexed = chat.conversationsOfSession(sessionId);
  if (!indexed) return ids;
  for (const auto& [id, conversation] : state.conversations) {
    if (std::find(indexed->begin(), indexed->end(), id) != indexed->end()) ids.push_back(id);
  }
  return ids;
}

// A file's own outcome, where it has one. A file that never left the queue takes its
// session's: a receiver that answers 204 or an empty file map has taken the request as it is
// (a lone text travels in it), so such a session finishes with its files still queued.
std::optional<ChatMessageDelivery> deliveryOfFile(common::FileStatus status) {
  // No default label, so a compiler that warns about unhandled enumerators can point here when a
  // status is added. An empty result means "as the session": callers combine it with value_or.
  switch (status) {
    case common::FileStatus::finished:
      return ChatMessageDelivery::sent;
    case common::FileStatus::failed:
    case common::FileStatus::skipped:
      return ChatMessageDelivery::failed;
    case common::FileStatus::queue:
    case common::FileStatus::sending:
      break;
  }
  return std::nullopt;
}

// Everything but finished counts as failed, also a session that is still waiting or sending. A
// caller that may see those must sort them out first, as FinalizeOutgoingSessionAction::reduce()
// does.
ChatMessageDelivery deliveryOfSession(common::SessionStatus status) {
  return status == common::SessionStatus::finished ? ChatMessageDelivery::sent
                                                   : ChatMessageDelivery::failed;
}

// Applies change to every stored message of the candidate conversations and writes back those
// that changed; the state as it then stands (stored too when anything changed).
template <typename Change>
asio::awaitable<ChatState> changeStoredMessages(ChatService& chat,
                                                std::vector<std::string> candidates,
                                                Change change) {
  // Changes still queued by writeBehind must reach the store first: otherwise the load below could
  // miss them, and the rewrite would be made from outdated messages.
  co_await chat.settleWrites();
  bool anything = false;
  for (const std::string& id : candidates) {
    auto load = [&id](ChatPersistence& p) { return p.loadAllConversationMessages(id); };
    auto loading = storeCall(chat, load);
    std::vector<ChatMessage> stored = co_await std::move(loading);
    bool changed = false;
    for (ChatMessage& s : stored) {
      // `change` runs on the stored messages here and again on the loaded ones below, so it must
      // depend on nothing but the message it is given and what it captured, and give the same
      // answer both times.
      if (auto next = change(s)) {
        s = std::move(*next);
        changed = true;
      }
    }
    // An untouched conversation is not rewritten, which makes repeating a finaliser cost reads but
    // no writes.
    if (!changed) continue;
    auto replace = [&id, &stored](ChatPersistence& p) {
      p.replaceConversationMessages(id, stored);
    };
    auto replacing = storeCall(chat, replace);
    co_await std::move(replacing);
    // Published after each conversation's rewrite, so the loaded messages follow the store step by
    // step. The state is read afresh because the waits above may have seen it replaced.
    chat.publish(withLoadedMessagesChanged(chat.state(), id, change));
    anything = true;
  }
  if (!anything) co_return chat.state();
  ChatState next = chat.state();
  co_await storeConversations(chat, next);
  co_return next;
}

}  // namespace

namespace {

// `fields(file)` gives a file's name, size and local path.
template <class Files, class Fields>
std::optional<FolderTransferMetadata> folderOf(const Files& files, Fields fields) {
  // One pass collects the root name, the summed size and the first non-empty local path. Files of
  // 100 and 250 bytes under one root give a folder of 350 bytes; when the root has no result, the
  // files are not treated as a folder.
  common::FolderRoot root;
  std::int64_t total = 0;
  const std::string* pathName = nullptr;  // the first file with a local path, and its path
  const std::optional<std::string>* path = nullptr;
  for (const auto& file : files) {
    // `fields` must return references, as std::tie does. The addresses of `name` and `local` are
    // kept past this iteration and would dangle if they pointed into a tuple of values.
    const auto [name, size, local] = fields(file);
    root.add(name);
    total += size;
    if (!path && local.has_value() && !local->empty()) {
      pathName = &name;
      path = &local;
    }
  }
  std::optional<std::string> rootName = std::move(root).result();
  if (!rootName) return std::nullopt;
  std::optional<std::string> folderPath;
  // The name and the path must come from the same file, since the folder's path is worked out from
  // the two together with the root name. Without any local path it stays empty.
  if (path) folderPath = folderPathOf(*pathName, *path, *rootName);
  return FolderTransferMetadata{
      .rootName = std::move(*rootName), .totalSize = total, .folderPath = std::move(folderPath)};
}

}  // namespace

std::optional<FolderTransferMetadata> folderTransferFromFiles(
    const std::vector<OutgoingChatFile>& files) {
  return folderOf(files, [](const OutgoingChatFile& file) {
    return std::tie(file.name, file.size, file.path);
  });
}

std::optional<FolderTransferMetadata> folderTransferFromFiles(const SendingFiles& files) {
  return folderOf(files, [](const SendingFiles::value_type& entry) {
    const SendingFile& file = entry.second;
    return std::tie(file.file.fileName, file.file.size, file.path);
  });
}

asio::awaitable<std::optional<double>> crossFileMediaAspectRatio(ChatService& chat,
                                                                 OutgoingChatFile file) {
  // Other file types have no aspect ratio, so they return before any measuring starts.
  if (file.fileType != common::FileType::image && file.fileType != common::FileType::video) {
    co_return std::nullopt;
  }
  auto resolving =
      resolveMediaAspectRatio(chat, file.fileType, std::move(file.path), std::move(file.thumbnail));
  co_return co_await std::move(resolving);
}

asio::awaitable<ChatState> RegisterOutgoingSessionAction::reduce() {
  // The turn is held by this local until the coroutine ends. Letting it go earlier would allow
  // another action to change the state between the reads and the writes below.
  auto held = co_await turn();
  EnsureConversationAction ensure(_target.alias, _target.fingerprint, _target.ip);
  auto ensuring = nested(std::move(ensure));
  const std::string conversationId = co_await std::move(ensuring);
  // The nested action has already put its result into the state, so a conversation missing here
  // means there is nowhere to write, and nothing is registered.
  if (!state().conversations.contains(conversationId)) co_return state();

  const std::int64_t now = currentEpochMillis();
  const std::optional<FolderTransferMetadata> folder = folderTransferFromFiles(_files);
  // A folder becomes one message however many files it holds: 40 files under one root give a count
  // of 1, while 40 loose files give 40.
  const std::size_t count = folder ? 1 : _files.size();
  if (count == 0) co_return state();

  // Each message is made as the store writes it, from the session's record of the file and
  // its measured aspect ratio: the messages of a large session never stand whole in memory.
  std::vector<std::string> ids;
  // The ids are made before any message because they are needed twice: to link text messages to
  // their files during measuring, and for the session's entry in the state. Position i is the i-th
  // file in the iteration order of _files, and `ratios` and the message source rely on that same
  // order.
  ids.reserve(count);
  platform::crypto::UuidSource uuids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back(uuids.next());
  std::vector<std::optional<double>> ratios;
  if (!folder) {
    std::size_t i = 0;
    for (const auto& [fileId, file] : _files) {
      const std::size_t at = i++;
      if (file.file.fileType == common::FileType::text && file.bytes) {
        // The text message made below carries neither session nor file id, so this link is what
        // lets the finaliser find the file's outcome for it.
        notifier().indexOutgoingFile(ids[at], fileId);
        continue;
      }
      if (file.file.fileType != common::FileType::image &&
          file.file.fileType != common::FileType::video) {
        continue;
      }
      std::optional<platform::Bytes> thumbnail;
      if (file.thumbnail) thumbnail = *file.thumbnail;
      auto measuring =
          resolveMediaAspectRatio(notifier(), file.file.fileType, file.path, std::move(thumbnail));
      std::optional<double> ratio = co_await std::move(measuring);
      if (ratio) {
        // Sized on the first ratio found, so a session without any allocates nothing. fileMessage
        // checks the size for that reason.
        ratios.resize(_files.size());
        ratios[at] = ratio;
      }
    }
  }
  // It has no transferFileId, and that absence is what marks a file message as standing for a
  // whole folder.
  const auto folderMessage = [&] {
    return ChatMessage{
        .id = ids[0],
        .kind = ChatMessageKind::file,
        .delivery = ChatMessageDelivery::sending,
        .outgoing = true,
        .content = folder->rootName,
        .filePath = folder->folderPath,
        .fileSize = folder->totalSize,
        .transferSessionId = _sessionId,
        .timestamp = now,
    };
  };
  const auto fileMessage = [&](std::size_t i, const std::string& fileId, const SendingFile& file) {
    // A millisecond apart keeps the files in order when sorted by time: with now = 1000, three
    // files get 1000, 1001 and 1002.
    const auto stamp = now + static_cast<std::int64_t>(i);
    if (file.file.fileType == common::FileType::text && file.bytes) {
      return ChatMessage{
          .id = ids[i],
          .kind = ChatMessageKind::text,
          .delivery = ChatMessageDelivery::sending,
          .outgoing = true,
          .content = decodeChatText(*file.bytes),
          .fileSize = file.file.size,
          .timestamp = stamp,
      };
    }
    return ChatMessage{
        .id = ids[i],
        .kind = ChatMessageKind::file,
        .delivery = ChatMessageDelivery::sending,
        .outgoing = true,
        .content = file.file.fileName,
        .filePath = file.path,
        .fileSize = file.file.size,
        .transferSessionId = _sessionId,
        .transferFileId = fileId,
        .mediaAspectRatio = i < ratios.size() ? ratios[i] : std::nullopt,
        .timestamp = stamp,
    };
  };
  std::size_t made = 0;
  auto nextFile = _files.begin();
  // One object serves for all messages: the source overwrites it on each pull and returns its
  // address. After the last pull it holds the newest message, which the summary below uses, so it
  // must outlive the write.
  ChatMessage message;
  auto storing = storeMessages(notifier(), conversationId, [&]() -> const ChatMessage* {
    // `made` ends the source, not the iterator, because the folder case never moves nextFile.
    if (made == count) return nullptr;
    if (folder) {
      message = folderMessage();
    } else {
      message = fileMessage(made, nextFile->first, nextFile->second);
      ++nextFile;
    }
    ++made;
    return &message;
  });
  StoredMessages stored = co_await std::move(storing);
  // The file records, with any bytes and thumbnails they own, are let go once the messages are
  // stored. nextFile is invalid from here on.
  _files = {};

  const ChatState& current = state();
  const ChatConversation& conversation = current.conversations.at(conversationId);
  SummaryChanges changes{.title = _target.alias};
  if (_target.ip) changes.peerIp = _target.ip;
  ChatConversation updated = applyLatestMessageSummary(
      conversation, message,
      appendRuntimeMessages(stored.shown, conversation, conversationId, current), now, changes);
  std::vector<ChatMessage>().swap(stored.shown);
  ChatMap<SessionMessageIds> sessionMessages = current.sessionMessageMap;
  // Both maps take the session together, and FinalizeOutgoingSessionAction needs both: one says
  // which messages to settle, the other where they are stored.
  sessionMessages.insert_or_assign(_sessionId, SessionMessageIds(std::move(ids)));
  ChatMap<std::string> sessionConversations = current.sessionConversationMap;
  sessionConversations.insert_or_assign(_sessionId, conversationId);
  ChatState next = withConversation(current, std::move(updated))
                       .copyWith(ChatStateChanges{
                           .sessionMessageMap = std::move(sessionMessages),
                           .sessionConversationMap = std::move(sessionConversations),
                       });
  co_await storeConversations(notifier(), next);
  co_return next;
}

// Keeps only files whose delivery differs from the session's. In a finished session with one file
// finished, one skipped and one still queued, only the skipped one is returned. Leaving the others
// out loses nothing, since reduce() gives a file without a status the session's delivery.
std::map<std::string, common::FileStatus> FinalizeOutgoingSessionAction::outcomesApart(
    common::SessionStatus status, const SendingFiles& files) {
  const ChatMessageDelivery session = deliveryOfSession(status);
  std::map<std::string, common::FileStatus> apart;
  for (const auto& [fileId, file] : files) {
    if (deliveryOfFile(file.status).value_or(session) != session)
      apart.emplace(fileId, file.status);
  }
  return apart;
}

asio::awaitable<ChatState> FinalizeOutgoingSessionAction::reduce() {
  auto held = co_await turn();
  const ChatState& current = state();
  const auto idsFound = current.sessionMessageMap.find(_sessionId);
  // The session's entry is removed at the end of this action, so finalising it a second time stops
  // here.
  if (idsFound == current.sessionMessageMap.end() || idsFound->second.empty()) co_return current;
  // A session still under way has no outcome yet, and deliveryOfSession would turn it into failed.
  if (_status == common::SessionStatus::sending || _status == common::SessionStatus::waiting) {
    co_return current;
  }
  // Shared with the state, which may be replaced while this waits; looked up sorted.
  const SessionMessageIds ids = idsFound->second;
  // The views borrow the strings of `ids`, which must stay alive and unchanged as long as
  // isOfSession is used. Sorting makes each lookup a binary search, which matters when thousands
  // of messages are checked against thousands of ids.
  std::vector<std::string_view> sortedIds(ids.begin(), ids.end());
  std::sort(sortedIds.begin(), sortedIds.end());
  const auto isOfSession = [&sortedIds](const std::string& id) {
    return std::binary_search(sortedIds.begin(), sortedIds.end(), std::string_view(id));
  };
  const ChatMessageDelivery sessionDelivery = deliveryOfSession(_status);
  std::optional<std::string> conversationId;
  if (auto c = current.sessionConversationMap.find(_sessionId);
      c != current.sessionConversationMap.end()) {
    conversationId = c->second;
  }
  // Each file's delivery where it differs from the session's; the session's texts by their
  // message ids (they carry no session).
  ChatService& chat = notifier();
  OutgoingSessionOutcome outcome{.sessionId = _sessionId, .delivery = sessionDelivery};
  const auto deliveryOf = [this, sessionDelivery](const std::string& fileId) {
    const auto status = _fileStatuses.find(fileId);
    if (status == _fileStatuses.end()) return sessionDelivery;
    return deliveryOfFile(status->second).value_or(sessionDelivery);
  };
  // The outcome lists only exceptions to the session's delivery, so a large session that went well
  // stays a small record.
  for (const auto& [fileId, status] : _fileStatuses) {
    if (const ChatMessageDelivery delivery = deliveryOf(fileId); delivery != sessionDelivery)
      outcome.files.emplace(fileId, delivery);
  }
  // Messages with a linked file are listed by message id even when their delivery equals the
  // session's, because the session id cannot lead to them.
  for (const std::string& id : ids) {
    if (const std::optional<std::string> fileId = chat.outgoingFileOf(id))
      outcome.messages.emplace(id, deliveryOf(*fileId));
  }
  auto change = [&isOfSession, &outcome](const ChatMessage& m) -> std::optional<ChatMessage> {
    // A message that already has its outcome keeps it, even if the session ends differently.
    if (!isOfSession(m.id) || m.delivery != ChatMessageDelivery::sending) return std::nullopt;
    return m.copyWith(ChatMessageChanges{.delivery = outcome.deliveryOf(m)});
  };

  // Without a known conversation no message is changed, in the store or in memory, but the
  // session's entries are still removed below.
  if (conversationId) {
    // One record in the conversation's journal: the cost does not grow with its history.
    const std::string& id = *conversationId;
    auto settle = [&id, &outcome](ChatPersistence& p) { p.settleOutgoingMessages(id, outcome); };
    auto settling = storeCall(notifier(), settle);
    co_await std::move(settling);
  }

  ChatState next =
      conversationId ? withLoadedMessagesChanged(state(), *conversationId, change) : state();
  // The links may go only now: the outcome built above was read from them.
  for (const std::string& id : ids) notifier().forgetOutgoingFile(id);
  ChatMap<SessionMessageIds> sessionMessages = next.sessionMessageMap;
  sessionMessages.erase(_sessionId);
  ChatMap<std::string> sessionConversations = next.sessionConversationMap;
  sessionConversations.erase(_sessionId);
  next = next.copyWith(ChatStateChanges{
      .sessionMessageMap = std::move(sessionMessages),
      .sessionConversationMap = std::move(sessionConversations),
  });
  co_await storeConversations(notifier(), next);
  co_return next;
}

asio::awaitable<ChatState> AddIncomingTextMessageAction::reduce() {
  auto held = co_await turn();
  EnsureConversationAction ensure(_alias, _peerFingerprint, _peerIp);
  auto ensuring = nested(std::move(ensure));
  const std::string conversationId = co_await std::move(ensuring);
  if (!state().conversations.contains(conversationId)) co_return state();
  const ChatMessage message{
      .id = platform::crypto::generateUuidV4(),
      .kind = ChatMessageKind::text,
      .delivery = ChatMessageDelivery::received,
      .outgoing = false,
      .content = _content,
      .timestamp = currentEpochMillis(),
  };
  // Takes the same tail as incoming files, so a text adds one unread unless its conversation is
  // selected, and raises a notification.
  auto appending = appendIncoming(notifier(), conversationId, message, SummaryChanges{});
  co_return co_await std::move(appending);
}

namespace {

// The add of incoming files of one sender (folder: one, no file id, delivery sending, no ratio);
// the shared fields decide the conversation. Messages after the first are a millisecond apart,
// in the given order.
asio::awaitable<ChatState> addIncoming(ChatService& chat, IncomingFileOffer offer, bool folder) {
  if (offer.files.empty()) co_return chat.state();
  const IncomingFileMessage& shared = offer.shared;
  // `shared` refers into `offer`, which this coroutine owns, so it stays valid across the waits
  // and after the files are released below.
  auto resolving = incomingConversationId(shared, chat);
  const std::string conversationId = co_await std::move(resolving);
  if (!chat.state().conversations.contains(conversationId)) co_return chat.state();

  std::vector<std::optional<double>> ratios;
  if (!folder) {
    for (std::size_t i = 0; i < offer.files.size(); ++i) {
      const IncomingFileOffer::File& file = offer.files[i];
      if (!file.filePath) continue;
      // Sized for all files at the first one with a path, so that index i matches the file's
      // place. A file without a path keeps an empty ratio.
      if (ratios.empty()) ratios.resize(offer.files.size());
      auto measuring = pathMediaAspectRatio(chat, file.fileName, file.filePath);
      ratios[i] = co_await std::move(measuring);
    }
  }
  const bool group = isGroupTransfer(shared);
  const std::int64_t now = currentEpochMillis();
  // Each message is made as the store takes it, from its file's texts: a large offer's
  // messages side by side with its files were the peak of its memory.
  ChatMessage message;
  std::size_t at = 0;
  // A source for one pass only: it moves name and path out of each file, so it cannot be run
  // again, and the measuring that needs them has to come first. Size, delivery and file id stay
  // behind; the indexing below still reads the last two.
  ChatMessageSource next = [&]() -> const ChatMessage* {
    if (at == offer.files.size()) return nullptr;
    const std::size_t i = at++;
    IncomingFileOffer::File& file = offer.files[i];
    message = ChatMessage{
        .id = platform::crypto::generateUuidV4(),
        .kind = ChatMessageKind::file,
        .delivery = folder ? ChatMessageDelivery::sending : file.delivery,
        .outgoing = false,
        .content = std::move(file.fileName),
        .filePath = folder ? std::nullopt : std::move(file.filePath),
        .fileSize = file.fileSize,
        .transferSessionId = shared.transferSessionId,
        .mediaAspectRatio = ratios.empty() ? std::nullopt : ratios[i],
        .timestamp = now + static_cast<std::int64_t>(i),
    };
    if (!folder) {
      // Without a file id a file message would read as a folder message.
      if (file.transferFileId.empty()) file.transferFileId = platform::crypto::generateUuidV4();
      message.transferFileId = file.transferFileId;
    }
    if (group) {
      // In a group the message names its sender, and falls back to the peer it came from when the
      // offer gives none.
      message.senderFingerprint =
          shared.senderFingerprint ? *shared.senderFingerprint : shared.peerFingerprint;
      message.senderAlias = shared.senderAlias ? *shared.senderAlias : shared.alias;
    }
    return &message;
  };
  auto storing = storeMessages(chat, conversationId, std::move(next));
  StoredMessages stored = co_await std::move(storing);
  // Filled in after the write, when `message` holds the newest of them. With nothing stored it
  // stays empty and tellIncoming leaves the state alone.
  if (stored.count > 0) stored.last = std::move(message);

  // Indexed after the write has succeeded, so a failed one leaves no entry for messages that are
  // not stored.
  chat.indexSession(shared.transferSessionId, conversationId);
  for (const IncomingFileOffer::File& file : offer.files) {
    const ChatMessageDelivery delivery = folder ? ChatMessageDelivery::sending : file.delivery;
    // A folder is noted under the empty file id as sending, which keeps the session unsettled
    // until its own finaliser runs. Its files get no entry of their own, so their outcomes take
    // the slower path in FinalizeIncomingFileTransferAction.
    chat.noteIncomingDelivery(shared.transferSessionId, folder ? "" : file.transferFileId,
                              delivery);
    if (!folder)
      chat.indexIncomingFile(shared.transferSessionId, file.transferFileId, conversationId);
  }
  // Frees the files before the summary is written and the notification sent. Only the shared
  // fields are used from here on.
  std::vector<IncomingFileOffer::File>().swap(offer.files);
  SummaryChanges changes;
  if (group) {
    changes.type = ChatConversationType::group;
    changes.title = *shared.groupName;
    changes.groupId = *shared.groupId;
    changes.memberCount = shared.groupMemberCount;
  }
  auto telling = tellIncoming(chat, conversationId, std::move(stored), std::move(changes));
  co_return co_await std::move(telling);
}

// An offer of the given messages' own files; the first one's shared fields hold for all.
IncomingFileOffer offerOf(std::vector<IncomingFileMessage> messages) {
  IncomingFileOffer offer;
  offer.files.reserve(messages.size());
  // The files are taken out before the first message is moved into `shared`; the other way round
  // the first file would lose its name, path and id. What `shared` keeps of those three is
  // moved-from and must not be read.
  for (IncomingFileMessage& m : messages) {
    offer.files.push_back(IncomingFileOffer::File{.fileName = std::move(m.fileName),
                                                  .filePath = std::move(m.filePath),
                                                  .fileSize = m.fileSize,
                                                  .delivery = m.delivery,
                                                  .transferFileId = std::move(m.transferFileId)});
  }
  if (!messages.empty()) offer.shared = std::move(messages.front());
  return offer;
}

}  // namespace

AddIncomingFileMessageAction::AddIncomingFileMessageAction(IncomingFileMessage file)
    : _offer(offerOf({std::move(file)})) {}

AddIncomingFileMessageAction::AddIncomingFileMessageAction(std::vector<IncomingFileMessage> files)
    : _offer(offerOf(std::move(files))) {}

asio::awaitable<ChatState> AddIncomingFileMessageAction::reduce() {
  auto held = co_await turn();
  // Handed over, not copied: a large offer's files are the peak of its session's memory.
  auto adding = addIncoming(notifier(), std::move(_offer), false);
  co_return co_await std::move(adding);
}

asio::awaitable<ChatState> AddIncomingFolderMessageAction::reduce() {
  auto held = co_await turn();
  // The flag makes the message sending whatever delivery _folder carries, and drops its path.
  // FinalizeIncomingTransferSessionAction sets both at the end.
  auto adding = addIncoming(notifier(), offerOf({_folder}), true);
  co_return co_await std::move(adding);
}

asio::awaitable<ChatState> FinalizeIncomingFileTransferAction::reduce() {
  auto held = co_await turn();
  const IncomingFileMessage& m = _file;
  // Both ids must match. A folder message has no file id and so never counts as the message of one
  // of its files.
  const auto ofFile = [&m](const ChatMessage& s) {
    return s.transferSessionId == m.transferSessionId && s.transferFileId &&
           *s.transferFileId == m.transferFileId;
  };

  // A message added in this run: changed in memory now and stored behind, without reading
  // the conversation (which grows with the session) for every file. Nothing of the summary
  // changes, so the archive is not written.
  if (const auto known =
          notifier().conversationOfIncomingFile(m.transferSessionId, m.transferFileId);
      known && state().conversations.contains(*known)) {
    auto measuring = pathMediaAspectRatio(notifier(), m.fileName, m.filePath);
    const std::optional<double> ratio = co_await std::move(measuring);
    const ChatMessageChanges changes{
        .delivery = m.delivery, .filePath = m.filePath, .mediaAspectRatio = ratio};
    // The store gets its own copy of the changes, while the same values go to the loaded messages
    // below, so both end up alike without waiting for the write.
    notifier().writeBehind(*known, m.transferSessionId, m.transferFileId, changes);
    notifier().noteIncomingDelivery(m.transferSessionId, m.transferFileId, m.delivery);
    co_return withLoadedMessagesChanged(
        state(), *known, [&ofFile, &changes](const ChatMessage& s) -> std::optional<ChatMessage> {
          if (!ofFile(s)) return std::nullopt;
          return s.copyWith(changes);
        });
  }

  // From here the stored conversations are read and rewritten, so queued background changes have
  // to be in them first.
  co_await notifier().settleWrites();
  bool folderFound = false;
  std::optional<std::optional<double>> ratio;  // measured once, when a message is found

  const std::vector<std::string> candidates =
      sessionConversations(notifier(), state(), m.transferSessionId);
  for (const std::string& id : candidates) {
    auto load = [&id](ChatPersistence& p) { return p.loadAllConversationMessages(id); };
    auto loading = storeCall(notifier(), load);
    std::vector<ChatMessage> stored = co_await std::move(loading);
    if (stored.empty()) continue;
    // Looked for before the file itself, because a folder's files have no messages of their own:
    // finding the folder explains why the file is missing.
    folderFound = folderFound || std::any_of(stored.begin(), stored.end(), [&m](const auto& s) {
                    return s.kind == ChatMessageKind::file &&
                           s.transferSessionId == m.transferSessionId && !s.transferFileId;
                  });
    // The first conversation that holds the file's message is changed and ends the action; later
    // candidates are not read.
    if (std::none_of(stored.begin(), stored.end(), ofFile)) continue;
    if (!ratio) {
      auto measuring = pathMediaAspectRatio(notifier(), m.fileName, m.filePath);
      ratio = co_await std::move(measuring);
    }
    const ChatMessageChanges changes{
        .delivery = m.delivery, .filePath = m.filePath, .mediaAspectRatio = *ratio};
    auto change = [&ofFile, &changes](const ChatMessage& s) -> std::optional<ChatMessage> {
      if (!ofFile(s)) return std::nullopt;
      return s.copyWith(changes);
    };
    for (ChatMessage& s : stored) {
      if (auto next = change(s)) s = std::move(*next);
    }
    auto replace = [&id, &stored](ChatPersistence& p) {
      p.replaceConversationMessages(id, stored);
    };
    auto replacing = storeCall(notifier(), replace);
    co_await std::move(replacing);
    ChatState next = withLoadedMessagesChanged(state(), id, change);
    co_await storeConversations(notifier(), next);
    co_return next;
  }
  // A file that belongs to a folder message needs none of its own. Any other file not found is
  // added as a new message, with the unread count and notification that brings.
  if (folderFound) co_return state();
  AddIncomingFileMessageAction add(m);
  auto adding = nested(std::move(add));
  co_await std::move(adding);
  // The nested add has already updated the state, so the current one is returned rather than a
  // copy from before it.
  co_return state();
}

asio::awaitable<ChatState> FinalizeIncomingTransferSessionAction::reduce() {
  auto held = co_await turn();
  const std::string& sessionId = _sessionId;
  const ChatMessageDelivery delivery = _delivery;
  const std::optional<std::string>& folderPath = _aggregateFilePath;
  // Files that already have an outcome keep it. The folder path goes only to a message without a
  // file id, so loose files left sending change their delivery and keep their own path.
  auto change = [&sessionId, delivery,
                 &folderPath](const ChatMessage& s) -> std::optional<ChatMessage> {
    if (s.transferSessionId != sessionId || s.delivery != ChatMessageDelivery::sending) {
      return std::nullopt;
    }
    ChatMessage next = s.copyWith(ChatMessageChanges{.delivery = delivery});
    if (!s.transferFileId && folderPath) next.filePath = folderPath;
    return next;
  };

  if (notifier().incomingSessionSettled(sessionId)) {
    // Nothing of the session is still sending, so nothing changes: the conversation (which
    // grows with the session) is not read back.
    co_await notifier().settleWrites();
    // Drops the per-file entries only. The conversations noted by indexSession stay, so a file
    // outcome that arrives late can still find its message through the store.
    notifier().forgetIncomingSession(sessionId);
    co_return state();
  }
  // Reached when a message may still be sending, as a folder's does until now, or when this run
  // noted none for the session.
  const std::vector<std::string> candidates = sessionConversations(notifier(), state(), sessionId);
  auto changing = changeStoredMessages(notifier(), candidates, change);
  ChatState next = co_await std::move(changing);
  notifier().forgetIncomingSession(sessionId);
  co_return next;
}

asio::awaitable<ChatState> FinalizeChatMessageDeliveryAction::reduce() {
  auto held = co_await turn();
  const std::string& messageId = _messageId;
  const ChatMessageDelivery delivery = _delivery;
  auto change = [&messageId, delivery](const ChatMessage& s) -> std::optional<ChatMessage> {
    if (s.id != messageId || s.delivery != ChatMessageDelivery::sending) return std::nullopt;
    return s.copyWith(ChatMessageChanges{.delivery = delivery});
  };
  // The index narrows the search to one conversation. A message it does not know, such as one from
  // an earlier run, or one whose conversation is gone, makes every conversation a candidate, each
  // loaded in full.
  std::vector<std::string> candidates;
  const std::optional<std::string> indexed = notifier().conversationOfMessage(messageId);
  if (indexed && state().conversations.contains(*indexed)) {
    candidates.push_back(*indexed);
  } else {
    for (const auto& [id, conversation] : state().conversations) candidates.push_back(id);
  }

  auto changing = changeStoredMessages(notifier(), candidates, change);
  co_return co_await std::move(changing);
}

asio::awaitable<ChatState> AddSystemMessageAction::reduce() {
  auto held = co_await turn();
  EnsureConversationAction ensure(_alias, _peerFingerprint, _peerIp);
  auto ensuring = nested(std::move(ensure));
  const std::string conversationId = co_await std::move(ensuring);
  if (!state().conversations.contains(conversationId)) co_return state();
  // It is born sent or received, never sending, so the finalisers above leave it alone.
  const ChatMessage message{
      .id = platform::crypto::generateUuidV4(),
      .kind = ChatMessageKind::system,
      .delivery = _outgoing ? ChatMessageDelivery::sent : ChatMessageDelivery::received,
      .outgoing = _outgoing,
      .content = _content,
      .timestamp = currentEpochMillis(),
  };
  const ChatState& current = state();
  const ChatConversation& conversation = current.conversations.at(conversationId);
  SummaryChanges changes;
  // When the message should not count, unread stays unset here, unlike tellIncoming, which sets it
  // to 0 for a selected conversation.
  if (_incrementUnread && current.selectedConversationId != conversationId) {
    changes.unread = conversation.unread + 1;
  }
  const std::vector<ChatMessage> added{message};
  ChatConversation updated = applyLatestMessageSummary(
      conversation, message, appendRuntimeMessages(added, conversation, conversationId, current),
      message.timestamp, changes);
  // Built from the state before the waits, which the held turn allows, and returned only after
  // both the message and the summary are stored.
  ChatState next = withConversation(current, std::move(updated));
  auto append = [&conversationId, &added](ChatPersistence& p) {
    p.appendConversationMessages(conversationId, added);
  };
  auto appending = storeCall(notifier(), append);
  co_await std::move(appending);
  co_await storeConversations(notifier(), next);
  co_return next;
}

}  // namespace zt::app
