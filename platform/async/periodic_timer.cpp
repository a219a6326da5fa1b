#include "platform/async/periodic_timer.h"

#include <boost/asio/steady_timer.hpp>

namespace zt::platform {

struct PeriodicTimer::State {
  State(asio::any_io_executor executor, Duration p, std::function<void()> tick)
      : timer(std::move(executor)), period(p), onTick(std::move(tick)) {}

  asio::steady_timer timer;
  Duration period;
  std::function<void()> onTick;
  std::chrono::steady_clock::time_point deadline;
  bool running = false;
  // A stop followed by a start must not let the wait of the old run tick as well.
  unsigned generation = 0;

  static void arm(const std::shared_ptr<State>& state);
};

PeriodicTimer::PeriodicTimer(asio::any_io_executor executor, Duration period,
                             std::function<void()> onTick)
    : _state(std::make_shared<State>(std::move(executor), period, std::move(onTick))) {}

PeriodicTimer::~PeriodicTimer() {
  stop();
}

void PeriodicTimer::start() {
  if (_state->running) return;
  _state->running = true;
  ++_state->generation;
  _state->deadline = std::chrono::steady_clock::now() + _state->period;
  State::arm(_state);
}

void PeriodicTimer::stop() {
  if (!_state->running) return;
  _state->running = false;
  ++_state->generation;
  _state->timer.cancel();
}

bool PeriodicTimer::isRunning() const {
  return _state->running;
}

void PeriodicTimer::State::arm(const std::shared_ptr<State>& state) {
  state->timer.expires_at(state->deadline);
  std::weak_ptr<State> weak = state;
  unsigned generation = state->generation;
  state->timer.async_wait([weak, generation](const boost::system::error_code& error) {
    auto s = weak.lock();
    if (!s || error || !s->running || s->generation != generation) return;
    auto now = std::chrono::steady_clock::now();
    s->deadline += s->period;
    if (s->deadline < now) s->deadline = now + s->period;
    // Armed before the tick runs so that a stop() inside the tick cancels the next one.
    arm(s);
    s->onTick();
  });
}

}  // namespace zt::platform
