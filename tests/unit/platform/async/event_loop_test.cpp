/*
 * Checks the two ways to drive an event loop, on a thread of its own after start() or on the
 * caller's thread through run() and runUntilComplete(), and that they exclude each other. Work
 * enters as posted handlers or spawned coroutines, and results and errors come back through
 * futures or the error handler. Promises carry the findings from the loop's thread to the test.
 * The last test fixes what a shutdown does to suspended and later work.
 */
#include "platform/async/event_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/async/sleep.h"

namespace zt::platform {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopTest, OwnThreadRunsHandlersAndReportsCurrent) {
  EventLoop loop("test-loop");
  loop.start();
  EXPECT_TRUE(loop.isRunning());
  // False although the loop runs: the question is whether the caller is on the loop's thread.
  EXPECT_FALSE(loop.isCurrent());

  std::promise<std::pair<std::thread::id, bool>> seen;
  loop.post([&] { seen.set_value({std::this_thread::get_id(), loop.isCurrent()}); });
  auto [thread, current] = seen.get_future().get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(current);

  loop.stop();
  // stop() asks the thread to finish and join() waits for it; after both the loop counts as not
  // running.
  loop.join();
  EXPECT_FALSE(loop.isRunning());
}

TEST(EventLoopTest, SpawnHandsResultAndErrorToFuture) {
  EventLoop loop;
  loop.start();
  std::future<int> value = loop.spawn([]() -> asio::awaitable<int> {
    co_await sleepFor(1ms);
    co_return 42;
  });
  std::future<void> failure = loop.spawn([]() -> asio::awaitable<void> {
    co_await sleepFor(1ms);
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST(EventLoopTest, RunUntilCompleteRunsOnCallerThread) {
  EventLoop loop;
  auto caller = std::this_thread::get_id();
  // The coroutine uses the captures of a temporary lambda, which lives until this statement ends.
  // That is long enough because runUntilComplete blocks until the coroutine is done.
  int result = loop.runUntilComplete([&]() -> asio::awaitable<int> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_TRUE(loop.isCurrent());
    co_await sleepFor(1ms);
    co_return 7;
  }());
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(loop.isRunning());
  // The loop can be run again.
  EXPECT_EQ(loop.runUntilComplete([]() -> asio::awaitable<int> { co_return 8; }()), 8);
}

TEST(EventLoopTest, RunUntilCompleteRethrowsAndRefusesALoopRunningElsewhere) {
  EventLoop loop;
  EXPECT_THROW(loop.runUntilComplete([]() -> asio::awaitable<void> {
    throw std::invalid_argument("bad");
    co_return;
  }()),
               std::invalid_argument);

  loop.start();
  // The loop already belongs to its own thread, so the caller may not run it too.
  EXPECT_THROW(loop.runUntilComplete([]() -> asio::awaitable<void> { co_return; }()),
               std::logic_error);
}

TEST(EventLoopTest, RunReturnsAfterStopFromAHandler) {
  EventLoop loop;
  int handled = 0;
  // Queued before run(), which then handles it on this thread and returns because of the stop.
  loop.post([&] {
    ++handled;
    loop.stop();
  });
  loop.run();
  EXPECT_EQ(handled, 1);
}

TEST(EventLoopTest, HandlerThatThrowsIsReportedAndTheLoopGoesOn) {
  EventLoop loop;
  std::promise<std::string> reported;
  // Set before start(), so the loop's thread has it from its first handler on.
  loop.setErrorHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.set_value(e.what());
    }
  });
  loop.start();
  std::promise<void> after;
  loop.post([] { throw std::runtime_error("handler failed"); });
  // Queued behind the throwing handler, so it runs only if the loop survived.
  loop.post([&] { after.set_value(); });
  EXPECT_EQ(reported.get_future().get(), "handler failed");
  after.get_future().wait();
  EXPECT_TRUE(loop.isRunning());
}

TEST(EventLoopTest, ShutdownDestroysSuspendedCoroutinesAndDropsLaterPosts) {
  struct Probe {
    bool* destroyed;
    ~Probe() { *destroyed = true; }
  };
  // Declared before the loop, so it outlives the coroutine whose probe writes to it.
  bool destroyed = false;
  auto loop = std::make_unique<EventLoop>();
  loop->start();
  std::promise<void> suspended;
  std::future<void> never = loop->spawn([&]() -> asio::awaitable<void> {
    Probe probe{&destroyed};
    suspended.set_value();
    co_await sleepForever();
  });
  suspended.get_future().wait();

  loop->shutdown();
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(loop->isShutDown());
  EXPECT_FALSE(loop->post([] { FAIL() << "ran after shutdown"; }));
  // The coroutine was destroyed without a result, so its promise is broken and get() throws
  // instead of blocking forever.
  EXPECT_THROW(never.get(), std::future_error);
  // Destroying a loop that is already shut down must work as well.
  loop.reset();
}

}  // namespace
}  // namespace zt::platform
