#pragma once
// Keeps a watch alive; destroying it (or reset()) unsubscribes. Thread-safe; a callback that is
// already running on another thread at that moment may still finish, so destroy a
// subscription on the thread its callbacks are delivered to when that matters.

#include <functional>
#include <utility>

namespace zt::platform::state {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  ~Subscription() { reset(); }

  Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      _cancel = std::exchange(other._cancel, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  bool active() const { return static_cast<bool>(_cancel); }

  void reset() {
    if (auto cancel = std::exchange(_cancel, {})) cancel();
  }

 private:
  std::function<void()> _cancel;
};

}  // namespace zt::platform::state
