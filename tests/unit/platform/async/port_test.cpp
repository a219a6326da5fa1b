/*
 * Exercises the sending and receiving ends of a port against real event loops: values sent from
 * another thread, from the loop itself, and after the inbox or its loop has gone. The fixture
 * starts one loop, and the handlers that run on it write to plain locals of the test. A test must
 * therefore wait for that loop, through drain() or a promise, before it reads what a handler
 * wrote.
 */
#include "platform/async/port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zt::platform {
namespace {

struct Message {
  std::string text;
  std::vector<int> numbers;
};

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override { owner.start(); }

  // Waits until everything posted to the owner before this call has been handled.
  void drain() {
    // Works because the loop handles posted work in order. The wait also makes the handlers'
    // writes visible to the calling thread.
    std::promise<void> done;
    owner.post([&] { done.set_value(); });
    done.get_future().wait();
  }

  EventLoop owner{"port-owner"};
};

TEST_F(PortTest, ValuesFromAnotherThreadArriveInOrderOnTheOwnersLoop) {
  std::vector<std::string> received;
  std::vector<bool> onOwner;
  ReceivePort<Message> inbox(owner, [&](Message m) {
    received.push_back(m.text);
    onOwner.push_back(owner.isCurrent());
  });
  Port<Message> port = inbox.port();

  std::thread sender([port] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(port.send(Message{std::to_string(i), {i}}));
  });
  sender.join();
  // The join proves only that the sends have returned; their handlers may still be queued.
  drain();

  ASSERT_EQ(received.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], std::to_string(i));
  EXPECT_EQ(std::count(onOwner.begin(), onOwner.end(), false), 0);
}

TEST_F(PortTest, SentValueIsACopy) {
  std::promise<Message> got;
  ReceivePort<Message> inbox(owner, [&](Message m) { got.set_value(std::move(m)); });
  Message original{"a", {1, 2}};
  inbox.port().send(original);
  // The handler may run before or after this line, and must see two numbers either way.
  original.numbers.push_back(3);
  EXPECT_EQ(got.get_future().get().numbers, (std::vector<int>{1, 2}));
}

TEST_F(PortTest, ClosedPortDropsQueuedAndLaterValues) {
  int handled = 0;
  auto inbox = std::make_unique<ReceivePort<int>>(owner, [&](int) { ++handled; });
  Port<int> port = inbox->port();

  // Close on the owner's loop while a value is queued behind it.
  std::promise<void> closed;
  // While this task runs, the loop cannot handle the value, so close() is certain to find it still
  // queued.
  owner.post([&] {
    port.send(1);
    inbox->close();
    closed.set_value();
  });
  closed.get_future().wait();
  EXPECT_FALSE(port.send(2));
  inbox.reset();
  EXPECT_FALSE(port.send(3));
  EXPECT_FALSE(port.isOpen());
  drain();
  EXPECT_EQ(handled, 0);

  EXPECT_FALSE(Port<int>().send(4));
}

TEST_F(PortTest, SendAfterOwnersLoopShutDownIsANoOp) {
  std::atomic<int> handled = 0;
  Port<int> port;
  {
    auto loop = std::make_unique<EventLoop>("short-lived");
    // Declared after the loop, so it is destroyed first, though the loop has already shut down by
    // then.
    ReceivePort<int> inbox(*loop, [&](int) { ++handled; });
    port = inbox.port();
    loop->shutdown();
    EXPECT_FALSE(port.send(1));
    EXPECT_FALSE(port.isOpen());
  }
  // Owner and its loop are gone: still no crash.
  EXPECT_FALSE(port.send(2));
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace zt::platform
