#pragma once
// Awaits a service that answers through a callback on another thread (the Qt side's dialogs,
// clipboard and channel): the coroutine resumes on its own executor with the value, or with
// the error the reply carried.
//
//   auto ask = [&](Reply<std::optional<std::string>> reply) { dialogs.pickDirectory(reply); };
//   auto answer = awaitReply<std::optional<std::string>>(std::move(ask));
//   std::optional<std::string> folder = co_await std::move(answer);

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace zt::app {

namespace asio = boost::asio;

template <typename T>
using Reply = std::function<void(std::exception_ptr error, T value)>;

template <typename T, typename Start>
asio::awaitable<T> awaitReply(Start start) {
  auto initiation = [start = std::move(start)](auto handler) mutable {
    using Handler = decltype(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    Reply<T> reply = [shared](std::exception_ptr error, T value) {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, error, value = std::move(value)]() mutable {
        std::move (*shared)(error, std::move(value));
      });
    };
    start(std::move(reply));
  };
  // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
  auto operation = asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
      std::move(initiation), asio::use_awaitable);
  co_return co_await std::move(operation);
}

}  // namespace zt::app
