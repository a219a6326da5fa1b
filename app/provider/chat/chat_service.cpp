/*
 * Holds the chat state and the bookkeeping that chat actions rely on: turns they wait for, indexes
 * that lead from sessions, files and messages to conversations, and a queue of writes stored
 * behind them. Construction loads the conversations without messages and starts a repair that
 * marks deliveries left over from an earlier run as failed. Changes to incoming files collect per
 * conversation, and a single flushing coroutine writes them out. flushWrites and settleWrites
 * check a weak pointer to _alive after each suspension before they touch members again.
 */
#include "app/provider/chat/chat_service.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Chat");
}  // namespace

// The base is initialised before the members, so the state is read through persistence before that
// pointer is moved away. _behind is made from the _io member, which therefore has to be declared
// ahead of it in the class.
ChatService::ChatService(std::shared_ptr<ChatPersistence> persistence, PersistenceWriter io,
                         std::shared_ptr<ChatNotifications> notifications,
                         std::shared_ptr<ChatMediaSource> media, asio::any_io_executor executor)
    : Notifier(buildPersistedState(*persistence)),
      _persistence(std::move(persistence)),
      _io(std::move(io)),
      _notifications(std::move(notifications)),
      _media(std::move(media)),
      _turns(executor),
      _executor(executor),
      _behind(_io.beside()),
      _repaired(executor, asio::steady_timer::time_point::max()) {
  // The repair holds the first turn, so every action waits for it.
  ChatTurns::Turn first = _turns.takeNow();
  asio::co_spawn(executor, failInterruptedDeliveries(std::move(first)), asio::detached);
}

ChatState ChatService::buildPersistedState(const ChatPersistence& persistence) {
  ChatState state;
  for (const ChatConversation& stored : persistence.getChatConversations()) {
    ChatConversation conversation = stored;
    // Only the conversation's own data enters the initial state; its messages are left out until
    // something loads them.
    conversation.messages.clear();
    state.conversations.insert_or_assign(conversation.id, std::move(conversation));
  }
  const std::optional<std::string> selected = persistence.getSelectedConversationId();
  // A stored selection is kept only if its conversation was loaded, so the selected id never
  // starts out pointing at nothing.
  if (selected && state.conversations.contains(*selected)) state.selectedConversationId = selected;
  return state;
}

asio::awaitable<void> ChatService::failInterruptedDeliveries(ChatTurns::Turn turn) {
  // Messages still "sending" from an earlier run; this run's own carry later timestamps.
  const std::int64_t startedAt = currentEpochMillis();
  // With startedAt 1000, a message at 900 that is still sending matches, while one at 1000 or
  // later belongs to this run and is left alone. The same test serves the stored and the loaded
  // messages.
  const auto interrupted = [startedAt](const ChatMessage& m) {
    return m.delivery == ChatMessageDelivery::sending && m.timestamp < startedAt;
  };
  const auto failed = [](const ChatMessage& m) {
    return m.copyWith(ChatMessageChanges{.delivery = ChatMessageDelivery::failed});
  };
  // The ids are copied first because the state can change while the loop below is suspended.
  std::vector<std::string> ids;
  for (const auto& [id, conversation] : state().conversations) ids.push_back(id);
  // One conversation per turn: actions queued meanwhile wait for one repair, not for all.
  for (const std::string& id : ids) {
    // The first pass uses the turn handed in by the constructor; later passes have released theirs
    // and must queue for a new one.
    if (!turn.held()) turn = co_await _turns.take();
    auto repair = [this, id, interrupted, failed] {
      _persistence->updateConversationMessages(id, failed, interrupted);
    };
    try {
      co_await io(std::move(repair));
    } catch (const std::exception& e) {
      // One unreadable conversation must not keep the others unrepaired.
      kLog.warning("Failed to mark interrupted messages of " + id + " as failed", e.what());
    }
    // A conversation opened before its repair shows the repaired messages too.
    const auto open = state().conversations.find(id);
    if (open != state().conversations.end() &&
        std::any_of(open->second.messages.begin(), open->second.messages.end(), interrupted)) {
      std::vector<ChatMessage> messages = open->second.messages;
      for (ChatMessage& m : messages) {
        if (interrupted(m)) m = failed(m);
      }
      ChatMap<ChatConversation> conversations = state().conversations;
      conversations.insert_or_assign(
          id, open->second.copyWith(ChatConversationChanges{.messages = std::move(messages)}));
      setState(state().copyWith(ChatStateChanges{.conversations = std::move(conversations)}));
    }
    turn.release();
  }
  // Matters when there are no conversations: the loop never ran, and the constructor's turn would
  // otherwise still be held here.
  turn.release();
  _repairing = false;
  // The flag is cleared first, so that waiters woken by the cancel leave their loop in whenIdle
  // instead of waiting again.
  _repaired.cancel();
}

ChatService::~ChatService() {
  *_alive = false;
}

asio::awaitable<void> ChatService::whenIdle() {
  std::weak_ptr<bool> alive = _alive;
  while (_repairing) {
    // The timer is set to the furthest time point, so in practice only a cancel wakes this wait.
    // as_tuple delivers the cancel as a value instead of an exception.
    co_await _repaired.async_wait(asio::as_tuple(asio::use_awaitable));
    if (alive.expired()) co_return;
  }
  // The turn stays in a named variable until the coroutine ends, which holds back actions that
  // need a turn while the pending writes settle.
  [[maybe_unused]] ChatTurns::Turn turn = co_await _turns.take();
  co_await settleWrites();
}

asio::awaitable<bool> ChatService::whenIdleWithin(std::chrono::milliseconds limit) {
  // Shared because the spawned waiter goes on after a timeout and may set the flag when this
  // coroutine has already returned.
  auto idle = std::make_shared<bool>(false);
  // The lambda captures nothing and takes its data as parameters, which are kept in the coroutine
  // frame; captures would be lost with the local lambda object.
  auto waiting = [](ChatService* self, std::shared_ptr<bool> done) -> asio::awaitable<void> {
    co_await self->whenIdle();
    *done = true;
  };
  asio::co_spawn(_executor, waiting(this, idle), asio::detached);
  asio::steady_timer poll(_executor);
  const auto until = std::chrono::steady_clock::now() + limit;
  // Checked about every 10 ms, so a limit of 25 ms can end at around 30. A limit of zero does not
  // wait at all.
  while (!*idle && std::chrono::steady_clock::now() < until) {
    poll.expires_after(std::chrono::milliseconds(10));
    boost::system::error_code ignored;
    co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return *idle;
}

void ChatService::indexIncomingFile(const std::string& sessionId, const std::string& fileId,
                                    const std::string& conversationId) {
  IncomingSession& session = _incoming[sessionId];
  std::vector<std::string>& conversations = session.conversations;
  // Newest first: the files of one offer come one after another.
  auto known = std::find(conversations.rbegin(), conversations.rend(), conversationId);
  if (known == conversations.rend()) {
    conversations.push_back(conversationId);
    known = conversations.rbegin();
  }
  // Files store a position instead of a copy of the id, so conversations must only ever grow at
  // the end. With A, B, C and a match on B, the distance to rend is 2 and the stored index 1.
  session.files[fileId].conversation =
      static_cast<std::int32_t>(std::distance(known, conversations.rend()) - 1);
}

std::optional<std::string> ChatService::conversationOfIncomingFile(
    const std::string& sessionId, const std::string& fileId) const {
  const auto session = _incoming.find(sessionId);
  if (session == _incoming.end()) return std::nullopt;
  const auto file = session->second.files.find(fileId);
  // An entry made by noteIncomingDelivery sets no conversation, so a negative index is answered
  // like an unknown file.
  if (file == session->second.files.end() || file->second.conversation < 0) return std::nullopt;
  return session->second.conversations[static_cast<std::size_t>(file->second.conversation)];
}

// Keeps session.waiting equal to the number of files marked as waiting. Files a and b noted as
// sending give 2, a received gives 1, a noted again changes nothing, and b failed gives 0.
void ChatService::noteIncomingDelivery(const std::string& sessionId, const std::string& fileId,
                                       ChatMessageDelivery delivery) {
  IncomingSession& session = _incoming[sessionId];
  session.noted = true;
  // A file without an id cannot be matched to its later outcome, so it counts as waiting whatever
  // its delivery, and the session does not settle.
  const bool waits = delivery == ChatMessageDelivery::sending || fileId.empty();
  const auto found = session.files.find(fileId);
  if (found == session.files.end()) {
    if (!waits) return;
    session.files.emplace(fileId, IncomingSession::File{.waiting = true});
    ++session.waiting;
    return;
  }
  if (found->second.waiting == waits) return;
  found->second.waiting = waits;
  waits ? ++session.waiting : --session.waiting;
}

bool ChatService::incomingSessionSettled(const std::string& sessionId) const {
  const auto found = _incoming.find(sessionId);
  // A count of 0 is not enough: a session that was only indexed also has no waiting files, and
  // noted tells the two apart.
  return found != _incoming.end() && found->second.noted && found->second.waiting == 0;
}

void ChatService::writeBehind(const std::string& conversationId, const std::string& sessionId,
                              const std::string& fileId, ChatMessageChanges changes) {
  _pending[conversationId].push_back(IncomingFileChange{sessionId, fileId, std::move(changes)});
  // A running flush picks up the new change by itself, so at most one flush is active and batches
  // are not written concurrently.
  if (_flushing) return;
  _flushing = true;
  asio::co_spawn(_executor, flushWrites(_alive), asio::detached);
}

asio::awaitable<void> ChatService::flushWrites(std::weak_ptr<bool> alive) {
  while (!_pending.empty()) {
    // Taking the whole map leaves an empty one for changes that arrive during the writes; the
    // outer loop handles those next.
    auto batch = std::exchange(_pending, {});
    for (auto& [conversationId, changes] : batch) {
      // Appended to the conversation's change log: the cost follows the batch, not the
      // conversation (which grows with the session).
      auto write = [persistence = _persistence, id = conversationId, changes = std::move(changes)] {
        persistence->changeIncomingFileMessages(id, changes);
      };
      std::exception_ptr failure;
      try {
        co_await _behind.run(std::move(write));
      } catch (...) {
        failure = std::current_exception();
      }
      // Tested before the failure is handled or the loop goes on, because _pending and _flushing
      // are gone once the service is destroyed.
      if (alive.expired()) co_return;
      if (failure) {
        kLog.warning("Failed to store the outcome of incoming files of " + conversationId,
                     common::describeException(failure));
      }
    }
  }
  // No suspension lies between finding _pending empty and clearing the flag, so on the one loop no
  // change can slip in unnoticed. Woken waiters see the cleared flag.
  _flushing = false;
  for (const auto& waiter : std::exchange(_settling, {})) waiter->cancel();
}

asio::awaitable<void> ChatService::settleWrites() {
  std::weak_ptr<bool> alive = _alive;
  // Checked again after each wake-up, because a new flush may have started before this coroutine
  // resumed.
  while (_flushing) {
    auto waiter =
        std::make_shared<asio::steady_timer>(_executor, asio::steady_timer::time_point::max());
    _settling.push_back(waiter);
    boost::system::error_code ignored;
    co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (alive.expired()) co_return;
  }
}

void ChatService::indexSession(const std::string& sessionId, const std::string& conversationId) {
  auto& conversations = _sessionConversations[sessionId];
  // A session can touch one conversation many times but lists it once, in order of first use.
  if (std::find(conversations.begin(), conversations.end(), conversationId) ==
      conversations.end()) {
    conversations.push_back(conversationId);
  }
}

// Returns a pointer into the index, or null for an unknown session. Copy the list if it is needed
// after a co_await, since indexSession may extend it meanwhile.
const std::vector<std::string>* ChatService::conversationsOfSession(
    const std::string& sessionId) const {
  const auto found = _sessionConversations.find(sessionId);
  return found == _sessionConversations.end() ? nullptr : &found->second;
}

void ChatService::indexMessage(const std::string& messageId, const std::string& conversationId) {
  _messageConversations.insert_or_assign(messageId, conversationId);
}

std::optional<std::string> ChatService::conversationOfMessage(const std::string& messageId) const {
  const auto found = _messageConversations.find(messageId);
  if (found == _messageConversations.end()) return std::nullopt;
  return found->second;
}

void ChatService::indexOutgoingFile(const std::string& messageId, const std::string& fileId) {
  _outgoingFiles.insert_or_assign(messageId, fileId);
}

std::optional<std::string> ChatService::outgoingFileOf(const std::string& messageId) const {
  const auto found = _outgoingFiles.find(messageId);
  if (found == _outgoingFiles.end()) return std::nullopt;
  return found->second;
}

asio::awaitable<ChatTurns::Turn> ChatAction::turn() const {
  // A nested action goes ahead with an empty turn. If it queued while the action around it held
  // the turn and awaited it, neither could continue.
  if (_nested) co_return ChatTurns::Turn();
  co_return co_await notifier().takeTurn();
}

}  // namespace zt::app
