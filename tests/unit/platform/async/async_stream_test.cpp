/*
 * Checks how a stream carries items, one error and the end from its sinks to a single consumer. A
 * table of producer scripts is played twice, once with everything queued before the first read and
 * once from another thread while the consumer waits; both must give the same result. Further tests
 * cover what happens when one side goes away: a sink outlives its stream, or a loop shuts down
 * under a waiting reader. The last one lets two readers compete for one stream.
 */
#include "platform/async/async_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/sleep.h"

namespace zt::platform {
namespace {

using namespace std::chrono_literals;

// One step of a producer: add an item, close, fail, or drop its sink.
struct Step {
  // The item is the text to add or the error's message; close and drop leave it unused.
  enum Kind { add, close, fail, drop } kind;
  std::string item;
};

struct StreamCase {
  std::string name;
  std::vector<Step> producer;
  std::vector<std::string> consumerSees;  // items, "error: <text>", "end"

  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

// Reads to the end (and once past it) and writes down what the consumer saw.
asio::awaitable<std::vector<std::string>> readAll(AsyncStream<std::string>& stream) {
  std::vector<std::string> seen;
  // The bound keeps a stream that never ends from hanging the test. The longest script yields
  // three entries, so ten reads are plenty, and a stream that repeats its error fails the
  // comparison.
  for (int reads = 0; reads < 10; ++reads) {
    try {
      std::optional<std::string> item = co_await stream.next();
      if (!item) {
        seen.push_back("end");
        break;
      }
      seen.push_back(*item);
    } catch (const std::exception& e) {
      // Reading goes on after an error, which is how the table can demand that the error comes
      // once and is followed by the end.
      seen.push_back(std::string("error: ") + e.what());
    }
  }
  // The end stays the end.
  if (co_await stream.next()) seen.push_back("item after end");
  co_return seen;
}

// Takes the sink by value, so that the drop step can give up this copy and the producer thread has
// one of its own.
void play(const std::vector<Step>& steps, StreamSink<std::string> sink, bool pause) {
  for (const Step& step : steps) {
    // Gives the consumer time to take the previous item and wait again, so each step meets a
    // suspended reader.
    if (pause) std::this_thread::sleep_for(1ms);
    switch (step.kind) {
      case Step::add:
        sink.add(step.item);
        break;
      case Step::close:
        sink.close();
        break;
      case Step::fail:
        sink.fail(std::runtime_error(step.item));
        break;
      case Step::drop:
        // Assigning an empty sink lets the old one go without a close, which the consumer must see
        // as an error.
        sink = StreamSink<std::string>();
        break;
    }
  }
}

class AsyncStreamTest : public ::testing::TestWithParam<std::tuple<StreamCase, bool>> {};

TEST_P(AsyncStreamTest, ConsumerSeesItemsThenErrorOnceThenEnd) {
  const auto& [c, producerOnOtherThread] = GetParam();
  EventLoop loop;
  AsyncStream<std::string> stream;
  std::vector<std::string> seen;
  if (producerOnOtherThread) {
    // The consumer is already waiting when each step arrives.
    std::thread producer(play, c.producer, stream.sink(), true);
    seen = loop.runUntilComplete(readAll(stream));
    producer.join();
  } else {
    // The stream has to hold every item, and the error or end behind them, until the first read.
    play(c.producer, stream.sink(), false);
    seen = loop.runUntilComplete(readAll(stream));
  }
  EXPECT_EQ(seen, c.consumerSees);
}

// Four scripts times two ways of producing make eight tests, with names such as
// ItemsThenClose_Queued.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncStreamTest,
    ::testing::Combine(
        ::testing::Values(StreamCase{"ItemsThenClose",
                                     {{Step::add, "a"}, {Step::add, "b"}, {Step::close, ""}},
                                     {"a", "b", "end"}},
                          StreamCase{"ItemsThenError",
                                     {{Step::add, "a"}, {Step::fail, "boom"}},
                                     {"a", "error: boom", "end"}},
                          StreamCase{"NothingAfterTheEndCounts",
                                     {{Step::close, ""}, {Step::add, "late"}, {Step::fail, "late"}},
                                     {"end"}},
                          StreamCase{"DroppedSinkEndsWithAnError",
                                     {{Step::add, "a"}, {Step::drop, ""}},
                                     {"a", "error: Stream ended without being closed", "end"}}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::get<0>(info.param).name +
             (std::get<1>(info.param) ? "_ProducerThread" : "_Queued");
    });

TEST(AsyncStreamLifeTest, AddsFailOnceTheConsumerIsGone) {
  auto stream = std::make_unique<AsyncStream<int>>();
  StreamSink<int> sink = stream->sink();
  EXPECT_TRUE(sink.add(1));
  EXPECT_TRUE(sink.isOpen());
  // From here on the sink has no stream behind it; its calls must report that by returning false.
  stream.reset();
  EXPECT_FALSE(sink.add(2));
  EXPECT_FALSE(sink.close());
  EXPECT_FALSE(sink.isOpen());
}

TEST(AsyncStreamLifeTest, ShutdownDestroysAWaitingConsumerAndLaterAddsFail) {
  struct Probe {
    // Atomic, because the coroutine runs on the loop's thread while the test reads the flag on its
    // own.
    std::atomic<bool>* destroyed;
    ~Probe() { *destroyed = true; }
  };
  std::atomic<bool> destroyed = false;
  EventLoop loop;
  loop.start();
  std::promise<StreamSink<int>> sinkOut;
  std::promise<void> waiting;
  std::future<void> never = loop.spawn([&]() -> asio::awaitable<void> {
    Probe probe{&destroyed};
    AsyncStream<int> stream;
    // The stream lives in the coroutine's frame, so its sink is handed out to see later what a
    // destroyed stream does to it.
    sinkOut.set_value(stream.sink());
    // The loop runs one handler at a time, so this one can run once the coroutine has suspended in
    // next(). Setting the promise directly would signal too early.
    loop.post([&] { waiting.set_value(); });
    co_await stream.next();
    ADD_FAILURE() << "resumed after shutdown";
  });
  StreamSink<int> sink = sinkOut.get_future().get();
  waiting.get_future().wait();

  // Destroys the suspended frame, and with it probe and stream, without resuming it.
  loop.shutdown();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(sink.add(1));
}

TEST(AsyncStreamLifeTest, SecondWaitingReaderIsRefused) {
  EventLoop loop;
  AsyncStream<int> stream;
  StreamSink<int> sink = stream.sink();
  std::optional<int> first;
  loop.runUntilComplete([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto reader = [&]() -> asio::awaitable<void> { first = co_await stream.next(); };
    asio::co_spawn(executor, reader(), asio::detached);
    // Lets the spawned reader run up to its own wait; otherwise the read below could be the first
    // one.
    co_await sleepFor(1ms);
    EXPECT_THROW(co_await stream.next(), std::logic_error);
    // Goes to the first reader: the refused one must not have taken its place.
    sink.add(3);
    // The reader stores its result in a later turn of the loop, so this yields until it has, for
    // at most 100 rounds.
    for (int i = 0; i < 100 && !first; ++i) co_await sleepFor(1ms);
  }());
  EXPECT_EQ(first, 3);
}

}  // namespace
}  // namespace zt::platform
