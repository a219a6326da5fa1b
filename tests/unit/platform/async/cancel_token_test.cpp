/*
 * Checks cancelling from the source's side and from the side of the work it interrupts. Tokens run
 * registered callbacks on the thread that cancels, and withCancel turns the same signal into a
 * CancelledError inside a coroutine. The wake cases put a coroutine into different waits and
 * cancel it from a second thread. The rest settle who wins: a token cancelled beforehand, work
 * that finishes first, or a timeout around the whole.
 */
#include "platform/async/cancel_token.h"
#include "platform/async/with_cancel.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "platform/async/async_stream.h"
#include "platform/async/event_loop.h"
#include "platform/async/sleep.h"
#include "platform/async/timeout.h"

namespace zt::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CancelTokenTest, CallbacksRunOnceOnTheCancellingThread) {
  CancelSource source;
  CancelToken token = source.token();
  EXPECT_TRUE(token.canBeCancelled());
  int calls = 0;
  std::thread::id ranOn;
  CancelRegistration first = token.onCancel([&] {
    ++calls;
    ranOn = std::this_thread::get_id();
  });
  CancelRegistration second = token.onCancel([&] { ++calls; });
  CancelRegistration dropped = token.onCancel([&] { calls += 100; });
  // Takes its callback out before the cancel; had it still run, calls would be 102 and not 2.
  dropped.reset();

  std::thread::id canceller;
  std::thread t([&] {
    canceller = std::this_thread::get_id();
    // The first cancel returns true. The second, after the join, returns false and runs no
    // callback, so calls stays at 2.
    EXPECT_TRUE(source.cancel());
  });
  // The join also orders the thread's writes before the reads below, so calls and the ids need no
  // atomics.
  t.join();
  EXPECT_FALSE(source.cancel());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ranOn, canceller);
  EXPECT_TRUE(token.isCancelled());
  EXPECT_THROW(token.throwIfCancelled(), CancelledError);

  // Registered after the fact: runs at once, here.
  bool late = false;
  CancelRegistration afterwards = token.onCancel([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(CancelTokenTest, DefaultTokenIsNeverCancelled) {
  CancelToken token;
  EXPECT_FALSE(token.canBeCancelled());
  EXPECT_FALSE(token.isCancelled());
  EXPECT_NO_THROW(token.throwIfCancelled());
}

// What the cancelled coroutine is waiting on.
struct WakeCase {
  std::string name;
  // A function and not an awaitable, because an awaitable can be awaited once and cannot be
  // copied, while test parameters are copied.
  std::function<asio::awaitable<void>()> wait;

  friend void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }
};

class WithCancelWakeTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WithCancelWakeTest, CancelFromAnotherThreadWakesTheCoroutine) {
  EventLoop loop;
  CancelSource source;
  std::thread canceller([&] {
    // Time for the loop to enter the wait, so that the cancel meets a suspended coroutine.
    std::this_thread::sleep_for(10ms);
    source.cancel();
  });
  auto start = Clock::now();
  EXPECT_THROW(loop.runUntilComplete(withCancel(GetParam().wait(), source.token())),
               CancelledError);
  // The finite waits last 10 s, so finishing within 1 s shows that the cancel ended them and not
  // their own timers.
  EXPECT_LT(Clock::now() - start, 1s);
  canceller.join();
}

INSTANTIATE_TEST_SUITE_P(Waits, WithCancelWakeTest,
                         ::testing::Values(WakeCase{"Sleep", [] { return sleepFor(10s); }},
                                           WakeCase{"EndlessSleep", [] { return sleepForever(); }},
                                           WakeCase{"StreamRead",
                                                    []() -> asio::awaitable<void> {
                                                      AsyncStream<int> stream;
                                                      // Named so that it lives through the wait. A sink
                                                      // dropped without a close ends the stream with an
                                                      // error, and next() would then finish without the
                                                      // cancel.
                                                      StreamSink<int> keepOpen = stream.sink();
                                                      co_await stream.next();
                                                    }},
                                           WakeCase{"NestedTimeout",
                                                    []() -> asio::awaitable<void> {
                                                      // The cancel has to pass through the timeout and
                                                      // come out as CancelledError, not as TimeoutError.
                                                      co_await withTimeout(sleepForever(), 10s);
                                                    }}),
                         [](const auto& info) { return info.param.name; });

TEST(WithCancelTest, AlreadyCancelledTokenDoesNotStartTheWork) {
  EventLoop loop;
  CancelSource source;
  source.cancel();
  bool started = false;
  auto work = [&]() -> asio::awaitable<void> {
    started = true;
    co_return;
  };
  // Calling work() only creates the coroutine; its body starts when awaited, so started tells
  // whether withCancel got that far.
  EXPECT_THROW(loop.runUntilComplete(withCancel(work(), source.token())), CancelledError);
  EXPECT_FALSE(started);
}

TEST(WithCancelTest, WorkThatFinishesKeepsItsValueAndError) {
  EventLoop loop;
  CancelSource source;
  auto answer = []() -> asio::awaitable<int> {
    co_await sleepFor(1ms);
    co_return 5;
  };
  EXPECT_EQ(loop.runUntilComplete(withCancel(answer(), source.token())), 5);

  auto failing = []() -> asio::awaitable<int> {
    throw std::out_of_range("gone");
    // Not reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call failing() itself, before withCancel is involved.
    co_return 0;
  };
  EXPECT_THROW(loop.runUntilComplete(withCancel(failing(), source.token())), std::out_of_range);
}

TEST(WithCancelTest, OuterTimeoutReachesWorkInsideWithCancel) {
  EventLoop loop;
  CancelSource source;
  // The source is never cancelled, so the error must be the timeout's own, even though withCancel
  // lies between the timer and the sleep.
  EXPECT_THROW(loop.runUntilComplete(withTimeout(withCancel(sleepForever(), source.token()), 10ms)),
               TimeoutError);
}

TEST(CancelTokenWaitTest, CompletesWhenCancelled) {
  EventLoop loop;
  CancelSource source;
  bool woke = false;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await source.token().wait();
    woke = true;
  };
  auto canceller = [&]() -> asio::awaitable<void> {
    co_await sleepFor(5ms);
    // After 5 ms without a cancel the waiter must still be waiting.
    EXPECT_FALSE(woke);
    source.cancel();
  };
  loop.runUntilComplete([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // The canceller runs beside the waiter, and the waiter is awaited directly, so the loop
    // finishes when the wait does.
    asio::co_spawn(executor, canceller(), asio::detached);
    co_await waiter();
  }());
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace zt::platform
