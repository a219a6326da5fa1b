/*
 * Keeps one notice as notifier state and a timer that takes it away again. Showing, hiding and
 * destruction all go through cancelTimer, so at most one timer is current. openConversation also
 * reaches into the chat, and hides the notice only after the selection has ended.
 */
#include "app/provider/floating_message/desktop_floating_message_service.h"

#include "app/model/chat/chat_message.h"
#include "app/provider/chat/chat_conversation_actions.h"

namespace zt::app {

DesktopFloatingMessageService::DesktopFloatingMessageService(asio::any_io_executor executor,
                                                             std::function<void()> showSendTab,
                                                             std::chrono::milliseconds showFor)
    : Notifier(DesktopFloatingMessageState::hidden()),
      _executor(std::move(executor)),
      _showSendTab(std::move(showSendTab)),
      _showFor(showFor) {}

void DesktopFloatingMessageService::cancelTimer() {
  if (_hideTimer) {
    _hideTimer->cancel();
    _hideTimer.reset();
  }
}

void DesktopFloatingMessageService::showMessage(std::string body, std::string conversationId,
                                                std::string title) {
  // The old timer goes first, so a second message gets its full time instead of the rest of the
  // first one's.
  cancelTimer();
  setState(state().copyWith(DesktopFloatingMessageStateChanges{
      .body = std::move(body),
      .conversationId = std::move(conversationId),
      .timestamp = currentEpochMillis(),
      .title = std::move(title),
      .visible = true,
  }));
  auto timer = std::make_shared<asio::steady_timer>(_executor, _showFor);
  _hideTimer = timer;
  // The handler holds its own pointer to the timer, which keeps it alive after _hideTimer lets go.
  // Cancelling cannot recall a handler already queued without an error, hence the comparison as
  // well as the error check.
  timer->async_wait([this, timer](const boost::system::error_code& error) {
    // A cancelled or replaced timer must not hide a newer notice.
    if (error || _hideTimer != timer) return;
    hide();
  });
}

void DesktopFloatingMessageService::hide() {
  cancelTimer();
  setState(DesktopFloatingMessageState::hidden(state().offset));
}

void DesktopFloatingMessageService::setOffset(FloatingOffset offset) {
  setState(state().copyWith(DesktopFloatingMessageStateChanges{.offset = offset}));
}

asio::awaitable<void> DesktopFloatingMessageService::openConversation(
    platform::state::Container& container) {
  const std::string conversationId = state().conversationId;
  if (!conversationId.empty()) {
    if (_showSendTab) _showSendTab();
    SelectConversationAction select(conversationId);
    auto selecting = container.dispatchAsync(chatProvider, std::move(select));
    // A failed selection is held back until hide() has run and is then thrown on, so the notice
    // goes away in both cases.
    std::exception_ptr failure;
    try {
      co_await std::move(selecting);
    } catch (...) {
      failure = std::current_exception();
    }
    hide();
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  hide();
}

void DesktopFloatingMessageService::clearConversation(const std::string& conversationId) {
  // A hidden notice is left alone, which spares the watchers a needless state change.
  if (state().visible && state().conversationId == conversationId) hide();
}

}  // namespace zt::app
