/*
 * Builds polling, callbacks and coroutine waiting on one std::stop_token.
 */
#include "platform/async/cancel_token.h"
#include "platform/async/with_cancel.h"

#include "platform/async/sleep.h"

namespace zt::platform {

void CancelToken::throwIfCancelled() const {
  if (isCancelled()) throw CancelledError();
}

CancelRegistration CancelToken::onCancel(std::function<void()> callback) const {
  return CancelRegistration(
      std::make_unique<std::stop_callback<std::function<void()>>>(_token, std::move(callback)));
}

asio::awaitable<void> CancelToken::wait() const {
  if (isCancelled()) co_return;
  try {
    // The sleep has no end of its own, so CancelledError is the normal way out and is swallowed;
    // other exceptions still reach the awaiter.
    co_await withCancel(sleepForever(), *this);
  } catch (const CancelledError&) {
  }
}

}  // namespace zt::platform
