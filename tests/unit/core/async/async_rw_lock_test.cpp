#include "core/src/async/async_rw_lock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/core/async/loop_steps.h"

namespace zt::core {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::drainUntil;
using test::spawn;
using namespace asio::experimental::awaitable_operators;

struct Held {
  std::vector<std::string> events;
  std::vector<AsyncRwLock::Guard> guards;
};

asio::awaitable<void> take(AsyncRwLock& lock, bool exclusive, std::string name, Held& held) {
  auto locking = exclusive ? lock.lock() : lock.lockShared();
  auto guard = co_await std::move(locking);
  held.events.push_back(name);
  held.guards.push_back(std::move(guard));
}

TEST(AsyncRwLock, ServesWaitersFirstComeFirstServed) {
  asio::io_context io;
  AsyncRwLock lock;
  Held held;
  spawn(io, take(lock, false, "reader 1", held));
  spawn(io, take(lock, false, "reader 2", held));
  spawn(io, take(lock, true, "writer", held));
  spawn(io, take(lock, false, "reader 3", held));  // behind the writer, though readers hold it
  drain(io);
  EXPECT_EQ(held.events, (std::vector<std::string>{"reader 1", "reader 2"}));

  held.guards.clear();
  drain(io);
  EXPECT_EQ(held.events.back(), "writer");
  held.guards.clear();
  drain(io);
  EXPECT_EQ(held.events.back(), "reader 3");
  EXPECT_FALSE(lock.tryLock().ownsLock());
  held.guards.clear();
  EXPECT_TRUE(lock.tryLock().ownsLock());
}

TEST(AsyncRwLock, ACancelledExclusiveWaitLetsTheSharedOnesBehindItIn) {
  asio::io_context io;
  AsyncRwLock lock;
  Held held;
  spawn(io, take(lock, false, "reader 1", held));
  drain(io);
  spawn(io, [](AsyncRwLock& lock, Held& held) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    auto locking = lock.lock();
    auto ticking = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(locking) || std::move(ticking));
    held.events.push_back(first.index() == 1 ? "writer gave up" : "writer");
  }(lock, held));
  spawn(io, take(lock, false, "reader 2", held));
  drainUntil(io, [&] { return held.events.size() == 3; });
  EXPECT_EQ(held.events, (std::vector<std::string>{"reader 1", "writer gave up", "reader 2"}));
}

TEST(AsyncRwLock, APoolThreadBlocksUntilTheWriterIsDone) {
  asio::io_context io;
  AsyncRwLock lock;
  Held held;
  spawn(io, take(lock, true, "writer", held));
  drain(io);
  std::atomic<bool> got{false};
  std::thread job([&] {
    auto guard = lock.lockSharedBlocking();
    got = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got.load());
  held.guards.clear();
  job.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
}  // namespace zt::core
