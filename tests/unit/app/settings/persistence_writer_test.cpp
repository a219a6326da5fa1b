/*
 * Checks that PersistenceWriter runs its work on a pool thread, one piece at a time in the order
 * started. A coroutine that awaits a write gets its result or exception back on the home loop.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/provider/persistence/persistence_provider.h"
#include "platform/async/event_loop.h"

namespace zt::app {
namespace {

class PersistenceWriterTest : public ::testing::Test {
 protected:
  // The pool is joined first so that no write is still running when the loop it reports to shuts
  // down.
  void TearDown() override {
    pool.join();
    loop.shutdown();
  }

  // Two threads, because with one the writes could never overlap and the ordering test would prove
  // nothing.
  asio::thread_pool pool{2};
  platform::EventLoop loop;
  PersistenceWriter writer{pool.get_executor()};
};

TEST_F(PersistenceWriterTest, WriteRunsOffTheLoopAndTheCallerResumesOnIt) {
  auto work = [this]() -> asio::awaitable<bool> {
    const std::thread::id home = std::this_thread::get_id();
    auto write = [home] { return std::this_thread::get_id() != home; };
    auto writing = writer.run(std::move(write));
    const bool ranElsewhere = co_await std::move(writing);
    EXPECT_TRUE(loop.isCurrent());
    co_return ranElsewhere;
  };
  EXPECT_TRUE(loop.runUntilComplete(work()));
}

TEST_F(PersistenceWriterTest, FailedWriteReachesTheCallerAndLaterWritesStillRun) {
  std::vector<int> order;
  auto work = [&]() -> asio::awaitable<void> {
    auto failing = [] { throw std::runtime_error("disk full"); };
    auto writingFailure = writer.run(std::move(failing));
    EXPECT_THROW(co_await std::move(writingFailure), std::runtime_error);
    auto next = [&] { order.push_back(1); };
    auto writingNext = writer.run(std::move(next));
    co_await std::move(writingNext);
  };
  loop.runUntilComplete(work());
  EXPECT_EQ(order, std::vector<int>{1});
}

TEST_F(PersistenceWriterTest, WritesRunOneAtATimeInTheOrderStarted) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 20; ++i) {
    writer.start(
        [&, i] {
          // fetch_add returns the count before the addition, so anything but 0 means another write
          // is still inside.
          if (running.fetch_add(1) != 0) overlapped = true;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          // Unguarded on purpose of the rule under test: the vector needs no lock only while
          // writes never overlap.
          order.push_back(i);
          running.fetch_sub(1);
        },
        {});
  }
  auto drain = [this]() -> asio::awaitable<void> {
    auto nothing = [] {};
    // Queued behind the twenty writes, so its completion means they have all run.
    auto writing = writer.run(std::move(nothing));
    co_await std::move(writing);
  };
  loop.runUntilComplete(drain());
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace zt::app
