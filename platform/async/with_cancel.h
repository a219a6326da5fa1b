#pragma once
// withCancel(op, token): runs op until it ends or the token is cancelled; a cancel wakes what op
// waits on and ends it with CancelledError. Apart from cancel_token.h, which the HTTP client's
// headers include: this one pulls in the coroutine machinery.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>

#include "platform/async/cancel_scope.h"
#include "platform/async/cancel_token.h"
#include "platform/async/loop_anchor.h"

namespace zt::platform {

template <typename T>
asio::awaitable<T> withCancel(asio::awaitable<T> op, CancelToken token) {
  token.throwIfCancelled();
  auto executor = co_await asio::this_coro::executor;
  auto scope = std::make_shared<CancelScope>();
  // The cancelling thread hands the wake-up to op's executor: cancellation signals are not
  // thread-safe.
  CancelRegistration registration =
      token.onCancel([scope, executor, anchor = LoopAnchor::forExecutor(executor)] {
        anchor->post(executor, [scope] { scope->fire(CancelScope::Reason::token); });
      });
  try {
    co_return co_await CancelScope::run(scope, std::move(op));
  } catch (...) {
    if (scope->reason() == CancelScope::Reason::token) throw CancelledError();
    throw;
  }
}

}  // namespace zt::platform
