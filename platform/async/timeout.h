#pragma once
// withTimeout(op, limit): runs op and throws TimeoutError when it has not finished within
// limit. At the limit op is cancelled (its timer, read or stream wait wakes with
// operation_aborted) and withTimeout waits for it to unwind, so op must be cancellable for the
// limit to hold; an op that still finishes with a value keeps it.
//
//   auto answer = co_await withTimeout(client.get(url), std::chrono::milliseconds(100));

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "platform/async/cancel_scope.h"
#include "platform/async/sleep.h"

namespace zt::platform {

class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(Duration limit);
  Duration limit() const { return _limit; }

 private:
  Duration _limit;
};

template <typename T>
asio::awaitable<T> withTimeout(asio::awaitable<T> op, Duration limit) {
  auto scope = std::make_shared<CancelScope>();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([scope](const boost::system::error_code& error) {
    if (!error) scope->fire(CancelScope::Reason::timeout);
  });
  try {
    co_return co_await CancelScope::run(scope, std::move(op));
  } catch (...) {
    if (scope->reason() == CancelScope::Reason::timeout) throw TimeoutError(limit);
    throw;
  }
}

}  // namespace zt::platform
