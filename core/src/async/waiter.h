#pragma once
// A parked operation of the core's channels and locks: completes once, never inline (the
// completion is posted to the waiter's own executor, or a blocked thread is woken), or is
// dropped with what it waits on. Waiters are completed outside the owner's mutex.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <future>
#include <memory>
#include <tuple>
#include <utility>

namespace zt::core::detail {

namespace asio = boost::asio;

template <typename... Args>
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void complete(Args... args) = 0;
};

template <typename Handler, typename... Args>
class HandlerWaiter final : public Waiter<Args...> {
 public:
  explicit HandlerWaiter(Handler handler) : _handler(std::move(handler)) {}

  void complete(Args... args) override {
    auto executor = asio::get_associated_executor(_handler);
    asio::post(executor, [handler = std::move(_handler),
                          values = std::make_tuple(std::move(args)...)]() mutable {
      // Cleared on the waiter's executor, where any cancellation is emitted too.
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::apply([&handler](auto&&... v) { std::move(handler)(std::move(v)...); },
                 std::move(values));
    });
  }

 private:
  Handler _handler;
};

template <typename... Args>
class PromiseWaiter final : public Waiter<Args...> {
 public:
  std::future<std::tuple<Args...>> future() { return _promise.get_future(); }
  void complete(Args... args) override { _promise.set_value(std::make_tuple(std::move(args)...)); }

 private:
  std::promise<std::tuple<Args...>> _promise;
};

template <typename... Args, typename Handler>
std::unique_ptr<Waiter<Args...>> makeWaiter(Handler handler) {
  return std::make_unique<HandlerWaiter<Handler, Args...>>(std::move(handler));
}

// When the waiting operation is cancelled (a timer won a race, a cancel scope fired), `cancel`
// runs with the waiter's id; it must complete the waiter itself if it is still parked.
template <typename Handler, typename State>
void onCancel(Handler& handler, const std::shared_ptr<State>& state, std::uint64_t id) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  std::weak_ptr<State> weak = state;
  slot.assign([weak, id](asio::cancellation_type) {
    if (auto s = weak.lock()) s->cancelWaiter(id);
  });
}

inline std::exception_ptr abortedError() {
  return std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
}

}  // namespace zt::core::detail
