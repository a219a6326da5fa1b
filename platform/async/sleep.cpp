/*
 * Both sleeps wait on a timer held in the coroutine frame, so destroying the frame also cancels
 * the wait.
 */
#include "platform/async/sleep.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zt::platform {

asio::awaitable<void> sleepFor(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleepForever() {
  // An absolute time, because adding a maximum duration to now would overflow.
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zt::platform
