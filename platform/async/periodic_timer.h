#pragma once
// Calls a function every period on an executor until stopped or destroyed.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "platform/async/sleep.h"

namespace zt::platform {

// Ticks on a fixed schedule (start + n * period), so slow ticks do not make it drift; a tick
// that is late by more than a period is not repeated to catch up. Create, start, stop and
// destroy it on the executor's thread; stop() inside a tick prevents the next one.
class PeriodicTimer {
 public:
  PeriodicTimer(asio::any_io_executor executor, Duration period, std::function<void()> onTick);
  ~PeriodicTimer();

  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  void start();
  void stop();
  bool isRunning() const;

 private:
  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace zt::platform
