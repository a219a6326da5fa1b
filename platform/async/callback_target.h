#pragma once
// Where a callback is delivered: an event loop, any asio executor, or a poster function (the
// Qt thread's event queue). Delivery through a loop or an executor is dropped once that
// context has shut down, so a late callback never reaches a dead queue.

#include <boost/asio/execution/executor.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/async/loop_anchor.h"

namespace zt::platform {

template <typename E>
concept AnExecutor = asio::execution::is_executor<E>::value;

class CallbackTarget {
 public:
  using Poster = std::function<void(std::function<void()>)>;

  CallbackTarget(EventLoop& loop)  // NOLINT(google-explicit-constructor): passed as a target
      : CallbackTarget(loop.executor()) {}

  template <AnExecutor Executor>
  CallbackTarget(const Executor& ex)  // NOLINT(google-explicit-constructor)
      : _post([ex, anchor = LoopAnchor::forExecutor(ex)](std::function<void()> fn) {
          anchor->post(ex, std::move(fn));
        }) {}

  explicit CallbackTarget(Poster poster) : _post(std::move(poster)) {}

  void post(std::function<void()> fn) const { _post(std::move(fn)); }

 private:
  Poster _post;
};

}  // namespace zt::platform
