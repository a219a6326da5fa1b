#pragma once
// CallClock: the time and the core loop as the call services see them (the one-to-one call,
// the group call and its media). The program's is LoopCallClock; tests fire timers by hand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zt::common {
class Logger;
}

namespace zt::app {

namespace asio = boost::asio;

// A one-shot timer; destroying it cancels it.
class CallTimer {
 public:
  virtual ~CallTimer() = default;
};

class CallClock {
 public:
  virtual ~CallClock() = default;

  // Milliseconds since the epoch.
  virtual std::int64_t now() = 0;
  // Runs fire on the core loop after the delay unless the timer was destroyed first; null when
  // this clock has no timers.
  virtual std::unique_ptr<CallTimer> startTimer(std::chrono::milliseconds delay,
                                                std::function<void()> fire) = 0;
  // Starts work on the core loop, on a later turn, without waiting for it.
  virtual void spawn(asio::awaitable<void> work) = 0;
  // Waits on the core loop.
  virtual asio::awaitable<void> pause(std::chrono::milliseconds delay) = 0;
};

// The system clock and timers on an executor. A failure of spawned work is dropped, or logged
// as a warning with failureText when a logger is given.
class LoopCallClock final : public CallClock {
 public:
  explicit LoopCallClock(asio::any_io_executor executor, const common::Logger* failureLog = nullptr,
                         std::string failureText = {});

  std::int64_t now() override;
  std::unique_ptr<CallTimer> startTimer(std::chrono::milliseconds delay,
                                        std::function<void()> fire) override;
  void spawn(asio::awaitable<void> work) override;
  asio::awaitable<void> pause(std::chrono::milliseconds delay) override;

 private:
  asio::any_io_executor _executor;
  const common::Logger* _failureLog;
  std::string _failureText;
};

}  // namespace zt::app
