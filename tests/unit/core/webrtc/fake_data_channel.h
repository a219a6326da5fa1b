/*
 * Lets tests exercise data channel code with no network and call coroutines from plain test
 * functions. Sends are appended to a list the test reads back, while deliver and drain call the
 * handlers registered by the code under test, on the calling thread. One mutex guards that list
 * and both handlers; the buffered amount is an atomic set by hand. runCore blocks the test thread
 * on a fresh strand of the core runtime, and errorOf builds on it to turn a thrown exception into
 * its text.
 */
#pragma once
// A data channel without a peer: records what is sent, lets the test deliver messages the way
// the stack's thread does, and plays the buffered amount.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/async/core_runtime.h"
#include "core/src/crypto/core_error.h"
#include "core/src/webrtc/peer_connection.h"

namespace zt::core::test {

class FakeDataChannel final : public DataChannel {
 public:
  std::string label() const override { return "data"; }
  bool isOpen() const override { return true; }
  void sendText(std::string_view text) override {
    if (text.empty()) throw CoreError("Empty text message");
    record({std::string(text), true});
  }
  void sendBinary(std::string bytes) override { record({std::move(bytes), false}); }
  std::uint64_t bufferedAmount() const override { return buffered; }
  // The threshold is ignored: drain calls the handler whatever the amount was before.
  void setOnBufferedAmountLow(std::uint64_t, std::function<void()> handler) override {
    std::lock_guard lock(_mutex);
    _onLow = std::move(handler);
  }
  void setOnMessage(std::function<void(DataChannelMessage)> handler) override {
    std::lock_guard lock(_mutex);
    _onMessage = std::move(handler);
  }
  // Dropped, as isOpen holds from the start; code waiting for an open or close event hears
  // nothing.
  void setOnOpen(std::function<void()>) override {}
  void setOnClose(std::function<void()>) override {}
  void close() override {}

  // As the stack does: one at a time, the handler may block.
  void deliver(DataChannelMessage message) {
    std::function<void(DataChannelMessage)> handler;
    {
      // Copied under the lock but called outside it, since a handler that blocks or sends on this
      // channel would otherwise hold the mutex that record needs.
      std::lock_guard lock(_mutex);
      handler = _onMessage;
    }
    handler(std::move(message));
  }
  void deliverText(std::string text) { deliver({std::move(text), true}); }
  void deliverBinary(std::string bytes) { deliver({std::move(bytes), false}); }

  void drain() {
    // Zeroed before the call, so a handler that rechecks the amount sees an empty queue.
    buffered = 0;
    std::function<void()> handler;
    {
      std::lock_guard lock(_mutex);
      handler = _onLow;
    }
    if (handler) handler();
  }

  std::vector<DataChannelMessage> sent() const {
    std::lock_guard lock(_mutex);
    return _sent;
  }
  std::vector<std::size_t> sentSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& m : sent()) sizes.push_back(m.payload.size());
    return sizes;
  }

  std::atomic<std::uint64_t> buffered{0};

 private:
  void record(DataChannelMessage message) {
    std::lock_guard lock(_mutex);
    _sent.push_back(std::move(message));
  }
  mutable std::mutex _mutex;
  std::vector<DataChannelMessage> _sent;
  std::function<void(DataChannelMessage)> _onMessage;
  std::function<void()> _onLow;
};

template <typename T>
T runCore(boost::asio::awaitable<T> task,
          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto future = boost::asio::co_spawn(CoreRuntime::instance().newStrand(), std::move(task),
                                      boost::asio::use_future);
  // A timeout does not cancel the coroutine, so what it points to may still be in use afterwards.
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out");
  return future.get();
}

template <typename T>
std::string errorOf(boost::asio::awaitable<T> task) {
  try {
    runCore(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  // Differs from an empty string, which an exception's own text could be.
  return "(no error)";
}

}  // namespace zt::core::test
