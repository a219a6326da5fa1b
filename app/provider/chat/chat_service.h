#pragma once
// The chat service: owns the one ChatState and changes it only through its actions
// (chat_conversation_actions.h, chat_transfer_actions.h, chat_group_actions.h). Actions run
// one at a time in the order they were dispatched, each with its store I/O (on the blocking
// pool) inside its turn, so overlapping actions never lose each other's changes; an action
// dispatched from inside another runs inline in its caller's turn.
//
// It also keeps, in memory, which conversations hold the messages of each incoming session and
// of each outgoing group message seen in this run, so finalising a file reads one conversation
// instead of decrypting all of them. At start it turns messages still "sending" from an earlier
// run (nothing will ever finish them) into failed ones, before any action runs. The outcomes of
// incoming files are stored behind the actions that report them (see writeBehind).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/chat/chat_state.h"
#include "app/provider/chat/chat_delegates.h"
#include "app/provider/chat/chat_persistence.h"
#include "app/provider/chat/chat_turns.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/model/dto/file_type.h"
#include "platform/codec/bytes.h"
#include "platform/state/action.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

class ChatService : public platform::state::Notifier<ChatState> {
 public:
  ChatService(std::shared_ptr<ChatPersistence> persistence, PersistenceWriter io,
              std::shared_ptr<ChatNotifications> notifications,
              std::shared_ptr<ChatMediaSource> media, asio::any_io_executor executor);
  ~ChatService() override;

  // The conversations of the archive (without messages, first place of a repeated id, the
  // last value) and the stored selection when it names one of them.
  static ChatState buildPersistedState(const ChatPersistence& persistence);

  // Completes once every action dispatched before it (and the start-up repair) has ended.
  asio::awaitable<void> whenIdle();
  // The same, or after `limit`; true when idle (the exit waits for the last writes this way).
  asio::awaitable<bool> whenIdleWithin(std::chrono::milliseconds limit);

  // ----- for the chat actions

  ChatPersistence& persistence() { return *_persistence; }
  ChatNotifications& notifications() const { return *_notifications; }
  ChatMediaSource& media() const { return *_media; }

  asio::awaitable<ChatTurns::Turn> takeTurn() { return _turns.take(); }

  // Runs blocking store work on the blocking pool and resumes here with its result.
  template <std::invocable F>
  asio::awaitable<std::invoke_result_t<F&>> io(F work) {
    auto running = _io.run(std::move(work));
    co_return co_await std::move(running);
  }

  // Replaces the state at once (interim states of actions that wait).
  void publish(ChatState next) { setState(std::move(next)); }

  void indexSession(const std::string& sessionId, const std::string& conversationId);
  // Conversations known to hold messages of the session; none when this run saw none.
  const std::vector<std::string>* conversationsOfSession(const std::string& sessionId) const;
  void indexMessage(const std::string& messageId, const std::string& conversationId);
  std::optional<std::string> conversationOfMessage(const std::string& messageId) const;
  // The file an outgoing message stands for (a text message carries no file id of its own).
  void indexOutgoingFile(const std::string& messageId, const std::string& fileId);
  std::optional<std::string> outgoingFileOf(const std::string& messageId) const;
  void forgetOutgoingFile(const std::string& messageId) { _outgoingFiles.erase(messageId); }

  // The conversation of the message of an incoming file added in this run.
  void indexIncomingFile(const std::string& sessionId, const std::string& fileId,
                         const std::string& conversationId);
  std::optional<std::string> conversationOfIncomingFile(const std::string& sessionId,
                                                        const std::string& fileId) const;
  void forgetIncomingSession(const std::string& sessionId) { _incoming.erase(sessionId); }
  // The delivery a message of an incoming session added in this run now has; a folder message
  // (no file id) waits for the session's end.
  void noteIncomingDelivery(const std::string& sessionId, const std::string& fileId,
                            ChatMessageDelivery delivery);
  // Whether no message of the session can still be "sending": this run added its messages and
  // each has its outcome. False when this run added none (then only the store knows).
  bool incomingSessionSettled(const std::string& sessionId) const;

  // Stores the changes of an incoming file's message in the background, beside the other store
  // writes: the changes gathered while one write runs go into the next, each write appending
  // them to the conversation's change log. Later changes of the same file win.
  void writeBehind(const std::string& conversationId, const std::string& sessionId,
                   const std::string& fileId, ChatMessageChanges changes);
  // Completes once every change handed to writeBehind before is stored. Whatever reads or
  // rewrites stored messages settles first.
  asio::awaitable<void> settleWrites();

 private:
  asio::awaitable<void> failInterruptedDeliveries(ChatTurns::Turn turn);

  std::shared_ptr<ChatPersistence> _persistence;
  PersistenceWriter _io;
  std::shared_ptr<ChatNotifications> _notifications;
  std::shared_ptr<ChatMediaSource> _media;
  ChatTurns _turns;
  std::unordered_map<std::string, std::vector<std::string>> _sessionConversations;
  std::unordered_map<std::string, std::string> _messageConversations;
  std::unordered_map<std::string, std::string> _outgoingFiles;
  // An incoming session's files added in this run: the conversation of each and whether its
  // message (a folder message's file id is "") is still sending. One small entry a file, its
  // conversation named once: a large offer's thousands of files each held both again.
  struct IncomingSession {
    struct File {
      std::int32_t conversation = -1;  // in conversations; none when only its delivery is known
      bool waiting = false;
    };
    std::vector<std::string> conversations;
    std::unordered_map<std::string, File> files;
    std::size_t waiting = 0;
    bool noted = false;  // a delivery was noted
  };
  std::unordered_map<std::string, IncomingSession> _incoming;

  asio::awaitable<void> flushWrites(std::weak_ptr<bool> alive);
  asio::any_io_executor _executor;
  PersistenceWriter _behind;
  asio::steady_timer _repaired;  // cancelled when the repair has ended
  std::map<std::string, std::vector<IncomingFileChange>> _pending;  // by conversation
  bool _flushing = false;
  // The start-up repair of interrupted sends; whenIdle waits for its end.
  bool _repairing = true;
  std::vector<std::shared_ptr<asio::steady_timer>> _settling;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Base of every chat action: takes the action's turn, unless it runs inside another action.
class ChatAction : public platform::state::Action<ChatService> {
 public:
  // Dispatches a chat action inside the turn its caller holds and returns its result; only
  // for code that runs inside a chat action.
  template <typename A>
  static asio::awaitable<platform::state::detail::NotifierResult<A>> runNested(ChatService& chat,
                                                                               A action) {
    static_cast<ChatAction&>(action)._nested = true;
    co_return co_await chat.dispatchAsync(std::move(action));
  }

 protected:
  asio::awaitable<ChatTurns::Turn> turn() const;
  template <typename A>
  asio::awaitable<platform::state::detail::NotifierResult<A>> nested(A action) const {
    auto running = runNested(notifier(), std::move(action));
    co_return co_await std::move(running);
  }

 private:
  bool _nested = false;
};

inline const platform::state::Provider<std::shared_ptr<ChatPersistence>> chatPersistenceProvider{
    [](platform::state::Ref& ref) {
      return chatPersistenceOf(ref.read(persistenceProvider).get());
    }};

inline const platform::state::Provider<std::shared_ptr<ChatNotifications>>
    chatNotificationsProvider{[](platform::state::Ref&) -> std::shared_ptr<ChatNotifications> {
      return std::make_shared<NullChatNotifications>();
    }};

inline const platform::state::Provider<std::shared_ptr<ChatMediaSource>> chatMediaProvider{
    [](platform::state::Ref&) -> std::shared_ptr<ChatMediaSource> {
      return std::make_shared<NullChatMediaSource>();
    }};

inline const platform::state::NotifierProvider<ChatService> chatProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<ChatService>(
          ref.read(chatPersistenceProvider), ref.read(persistenceWriterProvider),
          ref.read(chatNotificationsProvider), ref.read(chatMediaProvider), ref.home().executor());
    }};

}  // namespace zt::app
