// The queue runner of the scans: its limit, its end and its stop.

#include "common/src/task/discovery/task_runner.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/async/event_loop.h"
#include "platform/async/sleep.h"
#include "platform/async/timeout.h"

namespace zt::common::discovery {
namespace {

using Runner = TaskRunner<int>;

// Needs no lock, because the tasks run on the one thread that drives the loop. The peak shows how
// many tasks were inside their wait together.
struct Counters {
  int running = 0;
  int most = 0;
};

std::deque<Runner::Task> countedTasks(int count, std::shared_ptr<Counters> counters,
                                      std::chrono::milliseconds duration) {
  std::deque<Runner::Task> tasks;
  for (int i = 0; i < count; ++i) {
    // The outer lambda is no coroutine: it passes its captures as arguments to an inner one that
    // captures nothing. Arguments are copied into the coroutine frame, while captures would be
    // gone if the runner dropped the task object during the wait.
    tasks.push_back([i, counters, duration]() -> asio::awaitable<std::optional<int>> {
      return [](int i, std::shared_ptr<Counters> c,
                std::chrono::milliseconds d) -> asio::awaitable<std::optional<int>> {
        c->most = std::max(c->most, ++c->running);
        // The wait is what lets tasks overlap; without a suspension each would finish before the
        // next began and the peak would stay at 1.
        co_await platform::sleepFor(d);
        --c->running;
        // Odd tasks yield an empty result and even ones their index, so the tests see both kinds.
        if (i % 2) co_return std::nullopt;
        co_return i;
      }(i, counters, duration);
    });
  }
  return tasks;
}

// An item is an optional inside an optional. The outer one is empty at the end of the stream, the
// inner one for a task without a result, so empty results don't end the loop.
asio::awaitable<std::vector<std::optional<int>>> collect(
    platform::AsyncStream<std::optional<int>> stream) {
  std::vector<std::optional<int>> out;
  while (auto item = co_await stream.next()) out.push_back(*item);
  co_return out;
}

TEST(TaskRunnerTest, RunsAtMostItsLimitAtOnceAndStreamsEveryResult) {
  platform::EventLoop loop;
  auto counters = std::make_shared<Counters>();
  auto runner =
      Runner::create(loop.executor(), countedTasks(120, counters, std::chrono::milliseconds(5)));
  const auto results = loop.runUntilComplete(collect(runner->takeStream()));
  EXPECT_EQ(results.size(), 120u) << "empty results are items too";
  // Exact on purpose: with 120 tasks waiting, the runner should both reach 50 and stay there.
  EXPECT_EQ(counters->most, 50);
}

TEST(TaskRunnerTest, RunnerWithoutTasksNeverCloses) {
  platform::EventLoop loop;
  auto runner = Runner::create(loop.executor(), {});
  auto waiting = [](std::shared_ptr<Runner> r) -> asio::awaitable<bool> {
    auto stream = r->takeStream();
    try {
      auto next = stream.next();
      // The timeout is the expected outcome. A stream that closed or delivered something would let
      // the wait finish, and the coroutine would return false.
      co_await platform::withTimeout(std::move(next), std::chrono::milliseconds(100));
    } catch (const platform::TimeoutError&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(loop.runUntilComplete(waiting(runner)));
}

TEST(TaskRunnerTest, StoppedRunnerClosesWhenARunnerFindsTheQueueEmptyAndDropsLateResults) {
  platform::EventLoop loop;
  auto counters = std::make_shared<Counters>();
  // One quick task beside ten slow ones: its runner is the first to find the queue empty.
  std::deque<Runner::Task> tasks = countedTasks(10, counters, std::chrono::milliseconds(300));
  std::deque<Runner::Task> quick = countedTasks(1, counters, std::chrono::milliseconds(0));
  tasks.push_front(std::move(quick.front()));
  auto runner = Runner::create(loop.executor(), std::move(tasks));
  // Stopping comes before the loop has run. The quick task is still carried out and its result
  // delivered, as the single result below shows.
  runner->stop();
  const auto started = std::chrono::steady_clock::now();
  const auto results = loop.runUntilComplete(collect(runner->takeStream()));
  // The limit lies below the 300 ms of the slow tasks, so the stream must have closed while they
  // were still waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_EQ(results.size(), 1u);
}

}  // namespace
}  // namespace zt::common::discovery
