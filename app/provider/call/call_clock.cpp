/*
 * Reads the system clock and runs timers, detached coroutines and waits on one executor. A timer
 * lives by the handle its caller keeps, while spawned work has no handle and its failure goes to
 * the optional logger.
 */
#include "app/provider/call/call_clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "common/util/logger.h"

namespace zt::app {

namespace {

// The waiting handler shares ownership of the timer, so the timer object stays alive until the
// handler is done even when this handle goes first.
class LoopCallTimer final : public CallTimer {
 public:
  LoopCallTimer(asio::any_io_executor executor, std::chrono::milliseconds delay,
                std::function<void()> fire)
      : _timer(std::make_shared<asio::steady_timer>(executor, delay)) {
    _timer->async_wait(
        [timer = _timer, fire = std::move(fire)](const boost::system::error_code& e) {
          // Cancelling ends the wait with an error, which must not count as expiry.
          if (!e) fire();
        });
  }
  ~LoopCallTimer() override { _timer->cancel(); }

 private:
  std::shared_ptr<asio::steady_timer> _timer;
};

}  // namespace

LoopCallClock::LoopCallClock(asio::any_io_executor executor, const common::Logger* failureLog,
                             std::string failureText)
    : _executor(std::move(executor)),
      _failureLog(failureLog),
      _failureText(std::move(failureText)) {}

// Wall-clock time, which can jump when the system clock is set; the timers use a steady clock and
// do not follow it.
std::int64_t LoopCallClock::now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<CallTimer> LoopCallClock::startTimer(std::chrono::milliseconds delay,
                                                     std::function<void()> fire) {
  return std::make_unique<LoopCallTimer>(_executor, delay, std::move(fire));
}

void LoopCallClock::spawn(asio::awaitable<void> work) {
  if (_failureLog == nullptr) {
    asio::co_spawn(_executor, std::move(work), asio::detached);
    return;
  }
  // The handler copies the logger's pointer and the text instead of using `this`, so it does not
  // need the clock to outlive the work; the logger must.
  asio::co_spawn(_executor, std::move(work),
                 [log = _failureLog, text = _failureText](std::exception_ptr e) {
                   if (e) log->warning(text, common::describeException(e));
                 });
}

asio::awaitable<void> LoopCallClock::pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(_executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zt::app
