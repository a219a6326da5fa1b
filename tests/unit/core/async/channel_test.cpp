#include "core/src/async/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/src/async/core_runtime.h"
#include "tests/unit/core/async/loop_steps.h"

namespace zt::core {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::drainUntil;
using test::spawn;
using namespace asio::experimental::awaitable_operators;

TEST(Channel, ASenderWaitsWhileItsPreviousItemIsUntakenAndItemsKeepTheirOrder) {
  asio::io_context io;
  auto [tx, rx] = makeChannel<int>(1);
  std::vector<std::string> events;
  spawn(io, [](Sender<int> tx, std::vector<std::string>& events) -> asio::awaitable<void> {
    for (int i = 1; i <= 3; ++i) {
      co_await tx.send(i);
      events.push_back("sent " + std::to_string(i));
    }
  }(std::move(tx), events));
  drain(io);
  // Item 1 sits in the channel; the send of 2 waits for room.
  EXPECT_EQ(events, (std::vector<std::string>{"sent 1"}));

  spawn(io, [](Receiver<int>& rx, std::vector<std::string>& events) -> asio::awaitable<void> {
    while (auto item = co_await rx.receive()) events.push_back("got " + std::to_string(*item));
    events.push_back("end");
  }(rx, events));
  drain(io);
  EXPECT_EQ(events.front(), "sent 1");
  EXPECT_EQ(events.back(), "end") << "the channel ends once its one sender is gone";
  std::vector<std::string> got;
  for (const auto& e : events) {
    if (e.rfind("got", 0) == 0) got.push_back(e);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"got 1", "got 2", "got 3"}));
}

TEST(Channel, SendsFailWithChannelClosedOnceTheReceiverIsGone) {
  asio::io_context io;
  auto [tx, rx] = makeChannel<std::string>(1);
  std::vector<std::string> outcomes;
  auto sendOne = [](Sender<std::string> tx, std::vector<std::string>& out,
                    std::string item) -> asio::awaitable<void> {
    try {
      co_await tx.send(item);
      out.push_back(item + " sent");
    } catch (const CoreError& e) {
      out.push_back(item + ": " + e.what());
    }
  };
  spawn(io, sendOne(tx, outcomes, "a"));
  spawn(io, sendOne(tx, outcomes, "b"));  // waits: "a" fills the channel
  drain(io);
  rx.close();
  drain(io);
  spawn(io, sendOne(tx, outcomes, "c"));
  drain(io);
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"a sent", "b: channel closed", "c: channel closed"}));
  EXPECT_TRUE(tx.isClosed());
  std::string item = "d";
  EXPECT_EQ(tx.trySend(item), TrySend::Closed);
  EXPECT_EQ(item, "d") << "a refused item stays with the caller";
}

TEST(Channel, AReceiveWaitingWhenItsEndIsClosedSeesTheEnd) {
  asio::io_context io;
  auto [tx, rx] = makeChannel<int>(1);
  std::vector<std::string> events;
  spawn(io, [](Receiver<int>& rx, std::vector<std::string>& events) -> asio::awaitable<void> {
    auto item = co_await rx.receive();
    events.push_back(item ? "item" : "end");
  }(rx, events));
  drain(io);
  EXPECT_TRUE(events.empty());
  rx.close();
  drain(io);
  EXPECT_EQ(events, (std::vector<std::string>{"end"}));
  EXPECT_TRUE(tx.isClosed());
}

TEST(Channel, ACancelledReceiveLosesNothingAndACancelledSendDropsOnlyItsItem) {
  asio::io_context io;
  auto [tx, rx] = makeChannel<int>(1);
  std::vector<std::string> events;
  // The keep-alive race of the signaling send task: a receive against a timer.
  spawn(io, [](Receiver<int>& rx, std::vector<std::string>& events) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    auto receiving = rx.receive();
    auto ticking = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(receiving) || std::move(ticking));
    events.push_back(first.index() == 1 ? "timer won" : "item won");
  }(rx, events));
  drainUntil(io, [&] { return events.size() == 1; });
  ASSERT_EQ(events, (std::vector<std::string>{"timer won"}));

  spawn(io, [](Sender<int> tx) -> asio::awaitable<void> {
    co_await tx.send(1);
    co_await tx.send(2);  // waits for room
  }(tx));
  drain(io);
  // The waiting send of 2 is cancelled by a timer; 3 goes in after 1.
  spawn(io, [](Sender<int> tx, std::vector<std::string>& events) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    auto sending = tx.send(3);
    auto ticking = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(sending) || std::move(ticking));
    events.push_back(first.index() == 1 ? "send of 3 cancelled" : "3 sent");
    co_await tx.send(4);
  }(tx, events));
  drainUntil(io, [&] { return events.size() == 2; });
  tx.reset();
  spawn(io, [](Receiver<int>& rx, std::vector<std::string>& events) -> asio::awaitable<void> {
    while (auto item = co_await rx.receive()) events.push_back(std::to_string(*item));
  }(rx, events));
  drain(io);
  EXPECT_EQ(events, (std::vector<std::string>{"timer won", "send of 3 cancelled", "1", "2", "4"}));
}

TEST(OneShot, CarriesOneValueOrTellsThatNoneCame) {
  asio::io_context io;
  std::vector<std::string> got;
  auto receiveInto = [](OneShotReceiver<std::string> rx,
                        std::vector<std::string>& got) -> asio::awaitable<void> {
    auto value = co_await rx.receive();
    got.push_back(value ? *value : "(none)");
  };
  {
    auto [tx, rx] = makeOneShot<std::string>();
    spawn(io, receiveInto(std::move(rx), got));
    drain(io);
    EXPECT_TRUE(tx.send("pin"));
    EXPECT_FALSE(tx.send("again")) << "one value only";
  }
  {
    auto [tx, rx] = makeOneShot<std::string>();
    spawn(io, receiveInto(std::move(rx), got));
    drain(io);
    // Dropped without a value.
    auto dropped = std::move(tx);
  }
  drain(io);
  {
    auto [tx, rx] = makeOneShot<std::string>();
    rx.close();
    EXPECT_TRUE(tx.isClosed());
    EXPECT_FALSE(tx.send("late"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"pin", "(none)"}));
}

// Many producers on the runtime's threads: every item arrives once, each producer's in order.
TEST(Channel, ProducersOnTheRuntimeThreadsLoseAndReorderNothing) {
  constexpr int kProducers = 8;
  constexpr int kItems = 500;
  auto [tx, rx] = makeChannel<std::pair<int, int>>(1);
  for (int p = 0; p < kProducers; ++p) {
    spawnDetached(
        [](Sender<std::pair<int, int>> tx, int p) -> asio::awaitable<void> {
          for (int i = 0; i < kItems; ++i) co_await tx.send({p, i});
        }(tx, p),
        "producer");
  }
  tx.reset();
  auto consumer = [](Receiver<std::pair<int, int>> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    while (auto item = co_await rx.receive()) {
      if (item->second != next[item->first]) co_return std::vector<int>{};
      ++next[item->first];
    }
    co_return next;
  };
  auto result = asio::co_spawn(CoreRuntime::instance().newStrand(), consumer(std::move(rx)),
                               asio::use_future);
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::vector<int>(kProducers, kItems));
}

TEST(CoreRuntime, RunBlockingResumesWithTheResultOrTheError) {
  auto run = []() -> asio::awaitable<std::string> {
    const int value = co_await runBlocking([] { return 41 + 1; });
    try {
      co_await runBlocking([]() -> int { throw CoreError("Invalid private key"); });
    } catch (const CoreError& e) {
      co_return std::to_string(value) + " " + e.what();
    }
    co_return "no error";
  };
  auto result = asio::co_spawn(CoreRuntime::instance().newStrand(), run(), asio::use_future);
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), "42 Invalid private key");
}

}  // namespace
}  // namespace zt::core
