/*
 * Builds the next chat state from the current one and fills in missing media ratios. To add a
 * message, appendRuntimeMessages makes the new window, applyLatestMessageSummary puts it into a
 * conversation copy, and withConversation places that copy in a new state; the inputs stay
 * unchanged. These steps touch memory only, so the list reaches the archive through a separate
 * storeConversations. Ratios go from hydrateMediaAspectRatios through pathMediaAspectRatio to
 * resolveMediaAspectRatio, where failures to read or decode become an absent value.
 */
#include "app/provider/chat/chat_operations.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/provider/chat/chat_media.h"

namespace zt::app {

namespace {

// Enough for the header of any picture we measure; a larger file is read only this far.
constexpr std::uintmax_t kMaxPictureRead = 64ull << 20;

// None means the file could not be opened; an empty file gives empty bytes, which
// resolveMediaAspectRatio also treats as no picture.
std::optional<platform::Bytes> readPictureFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  platform::Bytes bytes;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Without a known size the buffer takes the full limit, and the resize after the read cuts it to
  // what arrived.
  const auto wanted = error ? kMaxPictureRead : std::min(size, kMaxPictureRead);
  bytes.resize(static_cast<std::size_t>(wanted));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

ChatConversation withoutMessages(const ChatConversation& c) {
  return c.withoutMessages();
}

std::vector<ChatMessage> appendRuntimeMessages(const std::vector<ChatMessage>& newMessages,
                                               const ChatConversation& conversation,
                                               const std::string& conversationId,
                                               const ChatState& state) {
  const bool selected = state.selectedConversationId == conversationId;
  // An empty window marks a conversation as not loaded. Adding here would leave a window holding
  // only the new messages, and the next append would take it for a loaded one.
  if (conversation.messages.empty() && !selected) return conversation.messages;
  std::vector<ChatMessage> messages = conversation.messages;
  messages.insert(messages.end(), newMessages.begin(), newMessages.end());
  return messages;
}

// Each call raises messageCount by exactly one, however many entries `messages` holds. An absent
// change keeps the old value, so `changes` can replace a peerIp or groupId but not clear it.
ChatConversation applyLatestMessageSummary(const ChatConversation& conversation,
                                           const ChatMessage& message,
                                           std::vector<ChatMessage> messages,
                                           std::int64_t updatedAt, const SummaryChanges& changes) {
  // Starts without the old window, since `messages` replaces it anyway.
  ChatConversation next = withoutMessages(conversation);
  if (changes.type) next.type = *changes.type;
  if (changes.title) next.title = *changes.title;
  if (changes.peerIp) next.peerIp = changes.peerIp;
  if (changes.groupId) next.groupId = changes.groupId;
  if (changes.memberCount) next.memberCount = *changes.memberCount;
  if (changes.unread) next.unread = *changes.unread;
  next.updatedAt = updatedAt;
  next.messageCount = conversation.messageCount + 1;
  next.lastMessagePreview = message.content;
  next.lastMessageKind = message.kind;
  next.messages = std::move(messages);
  return next;
}

ChatState withConversation(const ChatState& state, ChatConversation conversation) {
  std::optional<ChatMap<bool>> hasMore;
  if (std::vector<ChatMessage>& window = conversation.messages; window.size() > kOpenWindowLimit) {
    // A window of 1003 messages loses its first 3. The history map is copied only in this case;
    // otherwise hasMore stays absent.
    window.erase(window.begin(), window.end() - long(kOpenWindowLimit));
    hasMore = state.hasMoreHistoryByConversation;
    hasMore->insert_or_assign(conversation.id, true);
  }
  // Built entry by entry: copying the map first would copy the replaced conversation's loaded
  // messages only to drop them.
  ChatMap<ChatConversation> conversations;
  bool replaced = false;
  for (const auto& [id, current] : state.conversations) {
    if (id == conversation.id) {
      conversations.insert_or_assign(id, std::move(conversation));
      replaced = true;
    } else {
      conversations.insert_or_assign(id, current);
    }
  }
  if (!replaced) {
    // The key needs its own copy because the conversation it comes from is moved in the same call.
    const std::string id = conversation.id;
    conversations.insert_or_assign(id, std::move(conversation));
  }
  return state.copyWith(ChatStateChanges{.conversations = std::move(conversations),
                                         .hasMoreHistoryByConversation = std::move(hasMore)});
}

std::vector<ChatConversation> conversationList(const ChatState& state) {
  std::vector<ChatConversation> list;
  list.reserve(state.conversations.size());
  for (const auto& [id, conversation] : state.conversations) {
    list.push_back(withoutMessages(conversation));
  }
  return list;
}

// The list is built before the wait, so the write holds the conversations as they were then,
// whatever happens to the state meanwhile.
asio::awaitable<void> storeConversations(ChatService& chat, const ChatState& state) {
  std::vector<ChatConversation> list = conversationList(state);
  // Capturing the local list by reference works because this coroutine's frame lives until the
  // write is awaited; the list is moved out, so the call can run only once.
  auto write = [&list](ChatPersistence& p) { p.setChatConversations(std::move(list)); };
  auto writing = storeCall(chat, write);
  co_await std::move(writing);
}

asio::awaitable<std::optional<double>> resolveMediaAspectRatio(
    ChatService& chat, common::FileType fileType, std::optional<std::string> path,
    std::optional<platform::Bytes> previewBytes) {
  try {
    std::optional<platform::Bytes> bytes = std::move(previewBytes);
    // Preview bytes win over the path, even when empty: an empty preview ends with no ratio and
    // the path is not tried.
    if (!bytes && path && !path->empty()) {
      if (fileType == common::FileType::image) {
        if (path->starts_with("content://")) {
          bytes = chat.media().readContentUri(*path);
        } else {
          const std::string file = *path;
          // The file read goes through chat.io to keep blocking disk work away from the caller's
          // coroutine; the lambda owns its copy of the path.
          auto read = [file] { return readPictureFile(file); };
          auto reading = chat.io(std::move(read));
          bytes = co_await std::move(reading);
        }
      } else if (fileType == common::FileType::video) {
        auto still = chat.media().videoThumbnail(*path);
        bytes = co_await std::move(still);
      }
    }
    if (!bytes || bytes->empty()) co_return std::nullopt;
    // Throws for an unknown or damaged format, which the handler below turns into no ratio.
    co_return decodeAspectRatio(*bytes);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

asio::awaitable<std::optional<double>> pathMediaAspectRatio(ChatService& chat, std::string fileName,
                                                            std::optional<std::string> path) {
  const common::FileType type = guessFileTypeOfName(fileName);
  // Other types leave before any file is touched.
  if (type != common::FileType::image && type != common::FileType::video) co_return std::nullopt;
  auto resolving = resolveMediaAspectRatio(chat, type, std::move(path), std::nullopt);
  co_return co_await std::move(resolving);
}

// Measures one message after another. Those that yield no ratio stay as they are and qualify again
// on the next call; the returned list keeps its order and length.
asio::awaitable<std::vector<ChatMessage>> hydrateMediaAspectRatios(
    ChatService& chat, std::string conversationId, std::vector<ChatMessage> messages) {
  std::map<std::string, ChatMessage> hydrated;
  for (const ChatMessage& message : messages) {
    if (message.kind != ChatMessageKind::file || message.mediaAspectRatio || !message.filePath ||
        message.filePath->empty()) {
      continue;
    }
    // For a file message the content serves as the file name, whose extension decides between
    // picture and video.
    auto measuring = pathMediaAspectRatio(chat, message.content, message.filePath);
    const std::optional<double> ratio = co_await std::move(measuring);
    if (ratio) {
      hydrated.insert_or_assign(message.id,
                                message.copyWith(ChatMessageChanges{.mediaAspectRatio = ratio}));
    }
  }
  // With nothing measured, the store is not written at all.
  if (hydrated.empty()) co_return messages;
  auto update = [&hydrated, &conversationId](ChatPersistence& p) {
    // hydrated.at throws for an unknown id, so the transform depends on the test admitting only
    // measured messages.
    p.updateConversationMessages(
        conversationId, [&hydrated](const ChatMessage& m) { return hydrated.at(m.id); },
        [&hydrated](const ChatMessage& m) { return hydrated.contains(m.id); });
  };
  auto updating = storeCall(chat, update);
  co_await std::move(updating);
  for (ChatMessage& message : messages) {
    if (auto found = hydrated.find(message.id); found != hydrated.end()) message = found->second;
  }
  co_return messages;
}

}  // namespace zt::app
