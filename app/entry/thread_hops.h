#pragma once
// Awaitable hops from the core loop: onQtThread runs a function on the Qt thread and resumes
// the coroutine on its own executor with the result; runBlocking does the same on the blocking
// pool. The Qt thread itself never waits on the core loop.

#include <QObject>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/qt/qt_thread.h"

namespace zt::app {

namespace asio = boost::asio;

namespace detail {

template <typename R>
using HopValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <typename F>
HopValue<std::invoke_result_t<F&>> callForHop(F& fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    fn();
    return {};
  } else {
    return fn();
  }
}

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> invokeOnPool(F fn) {
  co_return fn();
}

}  // namespace detail

// The coroutine never resumes when context is destroyed first; the loop's shutdown then
// destroys it.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> onQtThread(QObject* context, F fn) {
  using R = std::invoke_result_t<F&>;
  using Value = detail::HopValue<R>;
  const asio::any_io_executor home = co_await asio::this_coro::executor;
  auto work = std::make_shared<F>(std::move(fn));
  auto initiate = [context, home, work](auto handler) {
    using Handler = decltype(handler);
    auto resume = std::make_shared<Handler>(std::move(handler));
    platform::qt::postToQt(context, [home, work, resume] {
      std::exception_ptr error;
      Value value{};
      try {
        value = detail::callForHop(*work);
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(home, [resume, error, value = std::move(value)]() mutable {
        (*resume)(error, std::move(value));
      });
    });
  };
  auto hop = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Value)>(
      std::move(initiate), asio::use_awaitable);
  Value value = co_await std::move(hop);
  if constexpr (!std::is_void_v<R>) co_return value;
}

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> runBlocking(asio::any_io_executor pool, F fn) {
  auto running = asio::co_spawn(pool, detail::invokeOnPool(std::move(fn)), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace zt::app
