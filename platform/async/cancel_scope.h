#pragma once
// Runs a coroutine as a cancellable child of the calling coroutine: fire() delivers terminal
// cancellation to whatever the child is waiting on (a timer, a socket read, a stream), and
// cancellation of the caller reaches the child too. The caller then waits for the child to
// unwind. Everything here runs on the caller's executor. Used by withTimeout and withCancel.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace zt::platform {

namespace asio = boost::asio;

class CancelScope {
 public:
  enum class Reason { none, caller, timeout, token };

  // First reason wins; firing after the child finished does nothing.
  void fire(Reason reason) {
    if (_finished || _reason != Reason::none) return;
    _reason = reason;
    _signal.emit(asio::cancellation_type::terminal);
  }

  Reason reason() const { return _reason; }

  template <typename T>
  static asio::awaitable<T> run(std::shared_ptr<CancelScope> scope, asio::awaitable<T> child) {
    auto executor = co_await asio::this_coro::executor;
    asio::cancellation_state callerState = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot callerSlot = callerState.slot();
    if (callerSlot.is_connected()) {
      callerSlot.assign([scope](asio::cancellation_type) { scope->fire(Reason::caller); });
    }
    Finish finish{scope, callerSlot};
    co_return co_await asio::co_spawn(
        executor, std::move(child),
        asio::bind_cancellation_slot(scope->_signal.slot(), asio::use_awaitable));
  }

 private:
  struct Finish {
    std::shared_ptr<CancelScope> scope;
    asio::cancellation_slot callerSlot;
    ~Finish() {
      scope->_finished = true;
      if (callerSlot.is_connected()) callerSlot.clear();
    }
  };

  asio::cancellation_signal _signal;
  Reason _reason = Reason::none;
  bool _finished = false;
};

}  // namespace zt::platform
