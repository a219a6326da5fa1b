// The worker machinery with a small test worker: handshake, task ids, tasks side by side, the
// final error item of a throwing task, snapshots in message order.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/src/isolate/child_isolate.h"
#include "common/src/isolate/start_isolate.h"
#include "common/src/isolate/task_exchange.h"
#include "common/util/logger.h"
#include "platform/async/sleep.h"
#include "platform/async/timeout.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace zt::common {
namespace {

namespace state = platform::state;
using namespace std::chrono_literals;

// What the test worker does with a job.
struct Job {
  // A fail job throws without sending anything. A failAfterOwnFinal job first sends a closing item
  // of its own and then throws, so a test can tell whether a second closing item follows.
  enum class Kind { items, alias, fail, failAfterOwnFinal };
  Kind kind = Kind::items;
  int items = 1;
  // Spent before each item of an items job, so 3 items at 5 ms take at least 15 ms. An alias job
  // waits once between its two readings, a fail job once before it throws, and failAfterOwnFinal
  // ignores it.
  std::chrono::milliseconds wait{0};
};

using JobResult = IsolateTaskStreamResult<std::string>;
using JobConnector = IsolateConnector<JobResult, IsolateTask<Job>>;
using JobChannel = IsolateChannel<JobResult, IsolateTask<Job>>;

// Leaves the done and error fields at their defaults. runJob closes a stream with a separate item
// that has done set.
JobResult dataItem(std::int64_t id, std::string data) {
  JobResult item;
  item.taskId = id;
  item.data = std::move(data);
  return item;
}

// The task is taken by value, so the coroutine frame keeps it across every wait. The container and
// channel are references and must outlive the job.
asio::awaitable<void> runJob(state::Container& container, IsolateTask<Job> task,
                             JobChannel& channel) {
  const Job job = task.task;
  const std::int64_t id = task.taskId;
  switch (job.kind) {
    case Job::Kind::fail:
      co_await platform::sleepFor(job.wait);
      throw std::runtime_error("boom");
    // The closing item is already sent when the exception is thrown. The listener is therefore
    // expected to see "own", while "late" shows up only in the worker's log.
    case Job::Kind::failAfterOwnFinal: {
      JobResult final;
      final.taskId = id;
      final.done = true;
      final.error = "own";
      channel.send(final);
      throw std::runtime_error("late");
    }
    case Job::Kind::alias:
      // The alias is read from the container again after the wait instead of being kept in a
      // local. This is what lets a snapshot applied during the wait show in the second item.
      channel.send(dataItem(id, container.read(syncProvider).alias));
      co_await platform::sleepFor(job.wait);
      channel.send(dataItem(id, container.read(syncProvider).alias));
      break;
    case Job::Kind::items:
      for (int i = 0; i < job.items; ++i) {
        co_await platform::sleepFor(job.wait);
        // The text holds the task id and the index, so task 1 with three items sends "1:0", "1:1"
        // and "1:2". An item that strayed into another task's stream would be recognised by its
        // prefix.
        channel.send(dataItem(id, std::to_string(id) + ":" + std::to_string(i)));
      }
      break;
  }
  // Reached by items and alias jobs only, since both failing kinds leave by throwing.
  JobResult done;
  done.taskId = id;
  done.done = true;
  channel.send(done);
}

asio::awaitable<void> jobEntry(JobChannel& channel) {
  // The lambda is no coroutine itself: it returns the awaitable of runJob, which holds its own
  // reference to the channel and does not depend on the lambda's capture.
  TaskHandler<IsolateTask<Job>> handler = [&channel](state::Container& c, IsolateTask<Job> t) {
    return runJob(c, std::move(t), channel);
  };
  co_await setupChildIsolateHelper("TestIsolate", std::move(handler), channel);
}

struct Outcome {
  std::vector<std::string> items;
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point ended;
};

// Owns the stream and does nothing until it is awaited. An IsolateTaskError becomes part of the
// outcome next to the items received before it; other exceptions pass through to the caller and
// fail the test.
asio::awaitable<Outcome> collect(platform::AsyncStream<std::string> stream) {
  Outcome outcome;
  try {
    while (true) {
      // The limit is set anew for each item, so a long stream may take more than 10 s in total
      // while a silent worker still ends the test.
      auto next = platform::withTimeout(stream.next(), 10s);
      std::optional<std::string> item = co_await std::move(next);
      if (!item) break;
      outcome.items.push_back(*item);
    }
  } catch (const IsolateTaskError& e) {
    outcome.error = e.what();
  }
  // Taken after the catch block, so a failed stream gets an end time too.
  outcome.ended = std::chrono::steady_clock::now();
  co_return outcome;
}

class IsolateTest : public ::testing::Test {
 protected:
  // The log capture has to exist before the worker starts, or the ready line could be missed.
  // Running the parent loop until startIsolate completes gives each test a connector that has
  // finished its handshake.
  void SetUp() override {
    log.emplace(LogLevel::info);
    SyncState snapshot;
    snapshot.alias = "first";
    IsolateEntry<JobResult, IsolateTask<Job>> entry = jobEntry;
    connector = parent.runUntilComplete(startIsolate(parent, "TestIsolate", std::move(entry),
                                                     InitialData{snapshot, LogLevel::info}));
  }
  // The worker is killed while the connector still refers to it, and the log goes last so that it
  // covers the shutdown of everything else.
  void TearDown() override {
    connector.isolate()->kill();
    connector = {};
    parent.shutdown();
    container.reset();
    log.reset();
  }
  bool logContains(const std::string& part) const { return log->contains(part); }
  std::optional<zt::testing::LogCapture> log;

  platform::AsyncStream<std::string> send(Job job) {
    return sendTaskAndListenStream<std::string>(*container, connector, job);
  }

  // Only the alias is filled in; the other fields go out with their defaults.
  void sendSnapshot(std::string alias) {
    SyncState snapshot;
    snapshot.alias = std::move(alias);
    connector.sendSyncState(snapshot);
  }

  platform::EventLoop parent{"zt-parent"};
  // Built from the parent loop, so it must be declared after it.
  std::unique_ptr<state::Container> container = std::make_unique<state::Container>(parent);
  JobConnector connector;
};

TEST_F(IsolateTest, HandshakeCompletesAndTheWorkerLogsItIsReady) {
  EXPECT_TRUE(connector);
  EXPECT_FALSE(connector.isolate()->killed());
  // Logged on the worker's thread once it takes messages, just after the handshake.
  EXPECT_TRUE(zt::testing::eventually(
      [&] { return logContains("Child isolate is ready: TestIsolate (logLevel: INFO)"); }));
}

TEST_F(IsolateTest, TaskIdsCountFromZeroAndEachStreamHoldsOnlyItsOwnItems) {
  Job job{Job::Kind::items, 3, 5ms};
  auto first = collect(send(job));
  auto second = collect(send(job));
  using namespace asio::experimental::awaitable_operators;
  // The && operator awaits both collectors at the same time and yields their results as a pair, so
  // neither stream has to end before the other is read.
  auto both = std::move(first) && std::move(second);
  auto [a, b] = parent.runUntilComplete(std::move(both));
  EXPECT_EQ(a.items, (std::vector<std::string>{"0:0", "0:1", "0:2"}));
  EXPECT_EQ(b.items, (std::vector<std::string>{"1:0", "1:1", "1:2"}));
  EXPECT_FALSE(a.error);
  EXPECT_FALSE(b.error);
}

TEST_F(IsolateTest, TasksOfOneWorkerRunSideBySide) {
  // The slow job is sent first. A worker that handled one task after the other would end it first
  // as well, and the comparison of end times would fail.
  auto slow = collect(send(Job{Job::Kind::items, 1, 400ms}));
  auto quick = collect(send(Job{Job::Kind::items, 1, 0ms}));
  using namespace asio::experimental::awaitable_operators;
  auto both = std::move(slow) && std::move(quick);
  auto [s, q] = parent.runUntilComplete(std::move(both));
  EXPECT_LT(q.ended, s.ended);
  EXPECT_EQ(s.items.size(), 1u);
  EXPECT_EQ(q.items.size(), 1u);
}

struct FailureCase {
  const char* name;
  Job job;
  std::string error;       // in the stream
  std::string loggedLine;  // by the worker
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class IsolateFailureTest : public IsolateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(IsolateFailureTest, AFailingTaskEndsWithOneFinalErrorItemAndTheWorkerGoesOn) {
  int finals = 0;
  // Listens to the connector's whole stream, beneath the per-task one, and starts before the task
  // is sent so that no final item is missed. Id 0 is the first task of the new connector.
  state::Subscription counting = connector.stream().listen([&finals](const JobResult& item) {
    if (item.taskId == 0 && item.done) ++finals;
  });
  Outcome failed = parent.runUntilComplete(collect(send(GetParam().job)));
  EXPECT_EQ(failed.error, GetParam().error);

  // The next task is answered, and no second final item of the failed one came meanwhile.
  Outcome next = parent.runUntilComplete(collect(send(Job{})));
  // A default Job sends one item without waiting, and as the second task it has id 1.
  EXPECT_EQ(next.items, (std::vector<std::string>{"1:0"}));
  EXPECT_EQ(finals, 1);
  EXPECT_TRUE(logContains(GetParam().loggedLine));
}

// The last argument makes the case name part of the test name, where GoogleTest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IsolateFailureTest,
                         ::testing::Values(FailureCase{"ThrowsAfterWaiting",
                                                       Job{Job::Kind::fail, 1, 20ms}, "boom",
                                                       "Error in TestIsolate: boom"},
                                           FailureCase{"ThrowsAtOnce", Job{Job::Kind::fail, 1, 0ms},
                                                       "boom", "Error in TestIsolate: boom"},
                                           FailureCase{"ThrowsAfterItsOwnFinalItem",
                                                       Job{Job::Kind::failAfterOwnFinal, 1, 0ms},
                                                       "own", "Error in TestIsolate: late"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsolateTest, SnapshotsApplyInMessageOrderAndReachAWaitingTask) {
  sendSnapshot("second");
  // The task has to go out at this call and not when its stream is first read. Otherwise "third"
  // would overtake it and both readings would give "third".
  auto reading = send(Job{Job::Kind::alias, 1, 300ms});
  sendSnapshot("third");
  Outcome outcome = parent.runUntilComplete(collect(std::move(reading)));
  // Sent after "second": sees it at its start; "third" arrives while it waits.
  EXPECT_EQ(outcome.items, (std::vector<std::string>{"second", "third"}));
}

// The 1 is held until a listens, and b, coming later, does not get it. The 2 reaches both, and
// after a is reset the 3 reaches only b, which gives {1, 2} and {2, 3}.
TEST(BroadcastStreamTest, ItemsBeforeTheFirstListenerReachItAndLaterOnesReachEveryListener) {
  BroadcastStream<int> stream;
  stream.deliver(1);
  std::vector<int> first;
  std::vector<int> second;
  state::Subscription a = stream.listen([&first](const int& v) { first.push_back(v); });
  state::Subscription b = stream.listen([&second](const int& v) { second.push_back(v); });
  stream.deliver(2);
  a.reset();
  stream.deliver(3);
  EXPECT_EQ(first, (std::vector<int>{1, 2}));
  EXPECT_EQ(second, (std::vector<int>{2, 3}));
}

}  // namespace
}  // namespace zt::common
