#pragma once
// One program's chat side on real encrypted stores in fresh folders: PersistenceService,
// a blocking pool, a running core loop and a container whose chat persistence counts store
// calls (and can be told to fail) and whose notifications are recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/persistence/persistence_provider.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/state/container.h"
#include "tests/support/temp_folder.h"

namespace zt::app::testing {

namespace asio = boost::asio;

// A send session's records of `files` under `ids` (one each, in order), as the send side hands
// them to the chat.
inline SendingFiles sessionFiles(const std::vector<OutgoingChatFile>& files,
                                 const std::vector<std::string>& ids) {
  if (files.size() != ids.size()) throw std::invalid_argument("one id per file");
  SendingFiles records;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const OutgoingChatFile& file = files[i];
    SendingFile record{
        .file =
            common::FileDto{
                .id = ids[i], .fileName = file.name, .size = file.size, .fileType = file.fileType},
        .thumbnail = file.thumbnail,
        .path = file.path,
        .bytes = file.bytes};
    records.insert_or_assign(ids[i], std::move(record));
  }
  return records;
}

// Key generation is slow; every instance in a test binary shares one identity.
inline const platform::crypto::StoredSecurityContext& sharedIdentity() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

class CountingChatPersistence final : public ChatPersistence {
 public:
  explicit CountingChatPersistence(std::shared_ptr<ChatPersistence> inner)
      : _inner(std::move(inner)) {}

  // Full reads of one conversation's messages, by conversation id.
  std::map<std::string, int> fullReads() const {
    std::lock_guard lock(_mutex);
    return _fullReads;
  }
  void resetCounts() {
    std::lock_guard lock(_mutex);
    _fullReads.clear();
    appends = 0;
    archiveWrites = 0;
    updates = 0;
    fileChanges = 0;
    settles = 0;
  }
  // Writes that add messages to a conversation, and writes of the conversation list.
  std::atomic<int> appends{0};
  std::atomic<int> archiveWrites{0};
  std::atomic<bool> failAppends{false};
  std::atomic<int> updates{0};      // updateConversationMessages calls that ended
  std::atomic<int> settles{0};      // settleOutgoingMessages calls that ended
  std::atomic<int> fileChanges{0};  // changeIncomingFileMessages calls that ended
  std::atomic<bool> failArchiveWrites{false};

  std::vector<ChatConversation> getChatConversations() const override {
    return _inner->getChatConversations();
  }
  std::optional<std::string> getSelectedConversationId() const override {
    return _inner->getSelectedConversationId();
  }
  void setChatConversations(std::vector<ChatConversation> conversations) override {
    if (failArchiveWrites) throw std::runtime_error("archive write failed");
    ++archiveWrites;
    _inner->setChatConversations(std::move(conversations));
  }
  void setConversationSelection(const std::optional<std::string>& selectId,
                                const std::optional<std::string>& markReadId) override {
    _inner->setConversationSelection(selectId, markReadId);
  }
  void setConversationState(std::vector<ChatConversation> conversations,
                            const std::optional<std::string>& selectedId) override {
    _inner->setConversationState(std::move(conversations), selectedId);
  }
  ChatMessagePage loadRecentConversationMessages(const std::string& id) const override {
    return _inner->loadRecentConversationMessages(id);
  }
  ChatMessagePage loadOlderConversationMessages(const std::string& id,
                                                const std::string& beforeId) const override {
    return _inner->loadOlderConversationMessages(id, beforeId);
  }
  std::vector<ChatMessage> loadAllConversationMessages(const std::string& id) const override {
    {
      std::lock_guard lock(_mutex);
      ++_fullReads[id];
    }
    return _inner->loadAllConversationMessages(id);
  }
  void appendConversationMessagesFrom(const std::string& id,
                                      const ChatMessageSource& next) override {
    if (failAppends) throw std::runtime_error("message store write failed");
    ++appends;
    _inner->appendConversationMessagesFrom(id, next);
  }
  void replaceConversationMessages(const std::string& id,
                                   const std::vector<ChatMessage>& messages) override {
    _inner->replaceConversationMessages(id, messages);
  }
  void updateConversationMessages(const std::string& id, const Transform& transform,
                                  const Test& test) override {
    _inner->updateConversationMessages(id, transform, test);
    ++updates;
  }
  void changeIncomingFileMessages(const std::string& id,
                                  const std::vector<IncomingFileChange>& changes) override {
    _inner->changeIncomingFileMessages(id, changes);
    ++fileChanges;
  }
  void settleOutgoingMessages(const std::string& id,
                              const OutgoingSessionOutcome& outcome) override {
    _inner->settleOutgoingMessages(id, outcome);
    ++settles;
  }
  void removeConversationMessages(const std::string& id) override {
    _inner->removeConversationMessages(id);
  }
  std::vector<ChatMessage> searchConversationMessages(const std::string& id,
                                                      const std::string& query) const override {
    return _inner->searchConversationMessages(id, query);
  }
  bool conversationContainsMessage(const std::string& id,
                                   const std::string& messageId) const override {
    return _inner->conversationContainsMessage(id, messageId);
  }

 private:
  std::shared_ptr<ChatPersistence> _inner;
  mutable std::mutex _mutex;
  mutable std::map<std::string, int> _fullReads;
};

struct Notified {
  std::string conversationId;
  ChatMessage message;
  int unread = 0;
};

class ChatInstance {
 public:
  ChatInstance() = default;
  ~ChatInstance() { close(); }
  ChatInstance(const ChatInstance&) = delete;
  ChatInstance& operator=(const ChatInstance&) = delete;

  // Opens the stores (as a program start does) and starts the loop. Extra overrides go into
  // the container. Unless told otherwise, waits for the chat's start-up repair.
  void open(std::vector<platform::state::Override> extra = {}, bool settle = true) {
    PersistenceInitOptions options;
    options.executableFolder = _program.path();
    options.env = [this](const char* name) -> std::optional<std::string> {
      auto it = _env.find(name);
      if (it == _env.end()) return std::nullopt;
      return it->second;
    };
    options.generateSecurityContext = [] { return sharedIdentity(); };
    persistence = PersistenceService::initialize(std::move(options));
    counting = std::make_shared<CountingChatPersistence>(chatPersistenceOf(*persistence));
    pool = std::make_unique<asio::thread_pool>(1);
    loop = std::make_unique<platform::EventLoop>("zt-chat-test");
    std::vector<platform::state::Override> overrides{
        persistenceProvider.overrideWithValue(std::ref(*persistence)),
        persistenceWriterProvider.overrideWithValue(PersistenceWriter(pool->get_executor())),
        chatPersistenceProvider.overrideWithValue(counting),
        chatNotificationsProvider.overrideWithValue(
            std::shared_ptr<ChatNotifications>(std::make_shared<RecordedNotifications>(*this)))};
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<platform::state::Container>(*loop, std::move(overrides));
    loop->start();
    if (settle) idle();
  }

  // Ends the program: pending chat work first, then the loop, the pool and the stores.
  void close() {
    if (!loop) return;
    idle();
    loop->shutdown();
    pool->join();
    if (afterLoopShutdown) afterLoopShutdown();
    container.reset();
    loop.reset();
    pool.reset();
    counting.reset();
    persistence.reset();
  }

  void reopen() {
    close();
    open();
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return loop->spawn(std::move(work)).get();
  }

  template <typename A>
  auto dispatch(A action) {
    return run(container->dispatchAsync(chatProvider, std::move(action)));
  }

  // Starts an action without waiting for it.
  template <typename A>
  void start(A action) {
    loop->post([this, action = std::move(action)]() mutable {
      container->dispatchDetached(chatProvider, std::move(action), [this](std::exception_ptr e) {
        if (e) ++detachedFailures;
      });
    });
  }

  // Waits until every chat action started so far has ended.
  void idle() { run(whenIdle()); }

  ChatState state() { return run(readState()); }
  ChatConversation conversation(const std::string& id) { return state().conversations.at(id); }
  std::vector<ChatMessage> stored(const std::string& conversationId) {
    return persistence->loadAllConversationMessages(conversationId);
  }

  std::vector<Notified> notified() {
    std::lock_guard lock(_notifiedMutex);
    return _notified;
  }
  std::vector<std::string> cleared() {
    std::lock_guard lock(_notifiedMutex);
    return _cleared;
  }

  std::unique_ptr<PersistenceService> persistence;
  std::shared_ptr<CountingChatPersistence> counting;
  std::unique_ptr<asio::thread_pool> pool;
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<platform::state::Container> container;
  std::atomic<int> detachedFailures{0};
  // Runs when the loop has stopped, before the container goes (objects that use it).
  std::function<void()> afterLoopShutdown;

 private:
  // Keeps what the chat asks to announce and to clear.
  class RecordedNotifications final : public ChatNotifications {
   public:
    explicit RecordedNotifications(ChatInstance& chat) : _chat(chat) {}
    asio::awaitable<void> notifyIncomingMessage(ChatConversation conversation, std::string id,
                                                ChatMessage message) override {
      std::lock_guard lock(_chat._notifiedMutex);
      _chat._notified.push_back(Notified{id, message, conversation.unread});
      co_return;
    }
    asio::awaitable<void> clearConversationNotifications(std::string id) override {
      std::lock_guard lock(_chat._notifiedMutex);
      _chat._cleared.push_back(id);
      co_return;
    }

   private:
    ChatInstance& _chat;
  };

  asio::awaitable<void> whenIdle() {
    auto waiting = container->notifier(chatProvider).whenIdle();
    co_await std::move(waiting);
  }
  asio::awaitable<ChatState> readState() { co_return container->read(chatProvider); }

  zt::testing::TempFolder _config;
  zt::testing::TempFolder _program;
  std::map<std::string, std::string> _env{{"APPDATA", _config.path().string()},
                                          {"USERNAME", "alice"}};
  std::mutex _notifiedMutex;
  std::vector<Notified> _notified;
  std::vector<std::string> _cleared;
};

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override { chat.open(); }

  ChatInstance chat;
};

// Table cases print as their name when a test fails. (Guarded: both fixtures declare it, and
// a test program may include both.)
#ifndef ZT_APP_TESTING_CASE_PRINT_TO
#define ZT_APP_TESTING_CASE_PRINT_TO
template <class Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
#endif

}  // namespace zt::app::testing
