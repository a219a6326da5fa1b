#pragma once
// Coroutine sleeps. A sleep wakes early, with asio's operation_aborted, when cancelled
// (withCancel, withTimeout, or asio cancellation of the calling coroutine).

#include <boost/asio/awaitable.hpp>
#include <chrono>

namespace zt::platform {

namespace asio = boost::asio;

using Duration = std::chrono::steady_clock::duration;

asio::awaitable<void> sleepFor(Duration duration);

// Suspends until cancelled.
asio::awaitable<void> sleepForever();

}  // namespace zt::platform
