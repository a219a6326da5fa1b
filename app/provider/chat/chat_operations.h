#pragma once
// The operations every chat action that adds messages builds its new conversation with, and
// the media aspect ratios of image and video messages.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_state.h"
#include "app/provider/chat/chat_service.h"
#include "common/model/dto/file_type.h"
#include "platform/codec/bytes.h"

namespace zt::app {

// Fields of a conversation that an append may replace; absent ones are kept.
struct SummaryChanges {
  std::optional<ChatConversationType> type{};
  std::optional<std::string> title{};
  std::optional<std::string> peerIp{};
  std::optional<std::string> groupId{};
  std::optional<int> memberCount{};
  std::optional<int> unread{};
};

// The loaded messages followed by the new ones when the conversation has loaded messages or is
// selected; else its messages unchanged (the new ones then live only in the store).
std::vector<ChatMessage> appendRuntimeMessages(const std::vector<ChatMessage>& newMessages,
                                               const ChatConversation& conversation,
                                               const std::string& conversationId,
                                               const ChatState& state);

// A copy with the given changes, updatedAt, messageCount + 1, the preview and its kind from
// `message`, and `messages`.
ChatConversation applyLatestMessageSummary(const ChatConversation& conversation,
                                           const ChatMessage& message,
                                           std::vector<ChatMessage> messages,
                                           std::int64_t updatedAt, const SummaryChanges& changes);

// An open conversation's loaded window keeps its newest messages only: arrivals into a
// conversation left open would otherwise grow it, and with it the cost of every later change
// to the chat's state. The older ones stay in the store and come back a page at a time.
inline constexpr std::size_t kOpenWindowLimit = 1000;

// The state with one conversation set (an existing entry keeps its place); a window past
// kOpenWindowLimit loses its oldest messages and tells that there is more history.
ChatState withConversation(const ChatState& state, ChatConversation conversation);

// The conversation's summary: every field but its loaded messages.
ChatConversation withoutMessages(const ChatConversation& conversation);

// The conversations in state order without their loaded messages, as the archive keeps them.
std::vector<ChatConversation> conversationList(const ChatState& state);

// Width / height of the preview bytes, else of the picture at `path` (a still for a video);
// none when nothing can be read or decoded.
asio::awaitable<std::optional<double>> resolveMediaAspectRatio(
    ChatService& chat, common::FileType fileType, std::optional<std::string> path,
    std::optional<platform::Bytes> previewBytes);
// By the type guessed from the name; none for other than images and videos.
asio::awaitable<std::optional<double>> pathMediaAspectRatio(ChatService& chat, std::string fileName,
                                                            std::optional<std::string> path);
// Stored file messages without a ratio get one where it can be computed; the stored copies
// are updated too. Returns the list with the changed messages.
asio::awaitable<std::vector<ChatMessage>> hydrateMediaAspectRatios(
    ChatService& chat, std::string conversationId, std::vector<ChatMessage> messages);

// Awaits one blocking store call of the service's persistence.
template <typename F>
asio::awaitable<std::invoke_result_t<F&, ChatPersistence&>> storeCall(ChatService& chat, F call) {
  auto work = [&chat, call = std::move(call)]() mutable { return call(chat.persistence()); };
  auto running = chat.io(std::move(work));
  co_return co_await std::move(running);
}

// Writes the whole conversation list of the state to the archive.
asio::awaitable<void> storeConversations(ChatService& chat, const ChatState& state);

}  // namespace zt::app
