/*
 * Checks coroutine sleeps, the time-out wrapper and the periodic timer against the real steady
 * clock. Lower bounds are exact, since a wait must not end early, while the one upper bound leaves
 * 500 ms for a busy machine. Coroutine tests block in runUntilComplete(); the timer tests post
 * their set-up to the loop and block in run() until a tick stops it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/async/periodic_timer.h"
#include "platform/async/sleep.h"
#include "platform/async/timeout.h"

namespace zt::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SleepForTest, WaitsAtLeastTheDuration) {
  EventLoop loop;
  for (Duration d : {Duration(0ms), Duration(2ms), Duration(15ms)}) {
    auto start = Clock::now();
    loop.runUntilComplete(sleepFor(d));
    EXPECT_GE(Clock::now() - start, d);
  }
}

struct TimeoutCase {
  std::string name;
  std::optional<Duration> work;  // none: waits until cancelled
  Duration limit;
  bool timesOut;

  // gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
  // bytes.
  friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
};

class WithTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

// Without a duration the 42 is never reached, so such a case can end only by cancellation.
asio::awaitable<int> slowAnswer(std::optional<Duration> work) {
  if (work)
    co_await sleepFor(*work);
  else
    co_await sleepForever();
  co_return 42;
}

TEST_P(WithTimeoutTest, ThrowsTimeoutErrorOnlyWhenTheWorkIsTooSlow) {
  const TimeoutCase& c = GetParam();
  EventLoop loop;
  auto start = Clock::now();
  if (c.timesOut) {
    EXPECT_THROW(loop.runUntilComplete(withTimeout(slowAnswer(c.work), c.limit)), TimeoutError);
    // SlowWork would need 2 s, so an end before 10 ms + 500 ms shows that its sleep was cut short.
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, c.limit);
    // The work is cancelled at the limit, not waited for.
    EXPECT_LT(elapsed, c.limit + 500ms);
  } else {
    EXPECT_EQ(loop.runUntilComplete(withTimeout(slowAnswer(c.work), c.limit)), 42);
  }
}

// ZeroLimit is paired with endless work, so that a limit of 0 ms has one possible outcome and does
// not race with work that is ready at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithTimeoutTest,
    ::testing::Values(TimeoutCase{"FastWork", Duration(1ms), Duration(300ms), false},
                      TimeoutCase{"ImmediateWork", Duration(0ms), Duration(50ms), false},
                      TimeoutCase{"SlowWork", Duration(2s), Duration(10ms), true},
                      TimeoutCase{"EndlessWork", std::nullopt, Duration(10ms), true},
                      TimeoutCase{"ZeroLimit", std::nullopt, Duration(0ms), true}),
    [](const auto& info) { return info.param.name; });

TEST(WithTimeoutErrorTest, PassesTheWorksOwnErrorAndNamesTheLimit) {
  EventLoop loop;
  // A coroutine lambda keeps its captures in the closure, not in the coroutine frame. This one
  // captures nothing, so the frame cannot be left with a dangling reference.
  auto failing = []() -> asio::awaitable<void> {
    co_await sleepFor(1ms);
    throw std::invalid_argument("bad input");
  };
  EXPECT_THROW(loop.runUntilComplete(withTimeout(failing(), 1s)), std::invalid_argument);

  try {
    loop.runUntilComplete(withTimeout(sleepForever(), 25ms));
    FAIL() << "expected a time-out";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timed out after 25 ms");
    EXPECT_EQ(e.limit(), Duration(25ms));
  }
}

class PeriodicTimerTest : public ::testing::Test {
 protected:
  // A fixture member, so it outlives the timers that the tests hold as locals and that use its
  // executor.
  EventLoop loop;
};

TEST_F(PeriodicTimerTest, TicksUntilStoppedFromATick) {
  int ticks = 0;
  std::unique_ptr<PeriodicTimer> timer;
  loop.post([&] {
    timer = std::make_unique<PeriodicTimer>(loop.executor(), 2ms, [&] {
      // The third tick stops the timer from inside its own callback, then ends the run() below.
      if (++ticks == 3) {
        timer->stop();
        loop.stop();
      }
    });
    timer->start();
  });
  loop.run();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer->isRunning());

  // Ten more periods go by, so a timer that was still armed would raise the count.
  loop.runUntilComplete(sleepFor(20ms));
  EXPECT_EQ(ticks, 3);
}

TEST_F(PeriodicTimerTest, DestroyedTimerNeverTicksAndARestartedOneTicksAgain) {
  int ticks = 0;
  {
    PeriodicTimer timer(loop.executor(), 2ms, [&] { ++ticks; });
    timer.start();
  }
  loop.runUntilComplete(sleepFor(10ms));
  EXPECT_EQ(ticks, 0);

  std::unique_ptr<PeriodicTimer> timer;
  loop.post([&] {
    timer = std::make_unique<PeriodicTimer>(loop.executor(), 2ms, [&] {
      ++ticks;
      loop.stop();
    });
    // A stop between two starts must leave the timer armed and usable.
    timer->start();
    timer->stop();
    timer->start();
  });
  loop.run();
  // The first tick stops the loop but not the timer, hence one tick and a timer that still counts
  // as running.
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(timer->isRunning());
}

}  // namespace
}  // namespace zt::platform
