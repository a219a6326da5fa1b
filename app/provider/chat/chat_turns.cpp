/*
 * A busy flag and a queue of timers that never expire make up the turns: a caller that finds the
 * flag set parks on its own timer, and ending a turn cancels the oldest one.
 */
#include "app/provider/chat/chat_turns.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

namespace zt::app {

ChatTurns::Turn& ChatTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // A turn already held ends here, or its waiters would never be woken.
    release();
    _owner = std::exchange(other._owner, nullptr);
  }
  return *this;
}

void ChatTurns::Turn::release() {
  // Clearing the owner first makes a second release, or the destructor after one, do nothing.
  if (auto* owner = std::exchange(_owner, nullptr)) owner->next();
}

asio::awaitable<ChatTurns::Turn> ChatTurns::take() {
  if (!_busy) {
    _busy = true;
    co_return Turn(this);
  }
  auto wake =
      std::make_shared<asio::steady_timer>(_executor, asio::steady_timer::time_point::max());
  _waiting.push_back(wake);
  boost::system::error_code ignored;
  co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  // next() handed the turn over: _busy stayed true.
  co_return Turn(this);
}

ChatTurns::Turn ChatTurns::takeNow() {
  if (_busy) throw std::logic_error("ChatTurns::takeNow while a turn is held");
  _busy = true;
  return Turn(this);
}

void ChatTurns::next() {
  if (_waiting.empty()) {
    _busy = false;
    return;
  }
  auto wake = std::move(_waiting.front());
  _waiting.pop_front();
  // The cancelled wait completes through the executor, after the caller yields.
  wake->cancel();
}

}  // namespace zt::app
