#pragma once
// A receive with a time limit, for the transfer engine's .cpp files (it pulls in Asio's timer
// and awaitable operators).

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/src/async/channel.h"
#include "core/src/crypto/core_error.h"

namespace zt::core {

// Thrown when a bounded wait passes its limit.
class TimedOut : public CoreError {
 public:
  using CoreError::CoreError;
};

// The next item, or std::nullopt when the channel ended; TimedOut(what) when `limit` passes
// first (the receive is cancelled and takes nothing).
template <typename T>
boost::asio::awaitable<std::optional<T>> receiveWithin(Receiver<T>& receiver,
                                                       std::chrono::milliseconds limit,
                                                       std::string what) {
  using namespace boost::asio::experimental::awaitable_operators;
  // What is already there needs no timer: a busy stream takes its items without arming one
  // (and racing it) per item.
  if (auto ready = receiver.tryReceive()) co_return std::move(*ready);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto receiving = receiver.receive();
  auto timing = timer.async_wait(boost::asio::use_awaitable);
  auto raced = co_await (std::move(receiving) || std::move(timing));
  if (raced.index() == 1) throw TimedOut(what);
  co_return std::move(std::get<0>(raced));
}

}  // namespace zt::core
