#pragma once
// A cancel switch for requests. Copies share one state; cancel() may be called from any thread,
// any number of times, before or during a request: a request that sees it fails with
// CancelledError, one that starts after it fails at once without connecting.

#include <cstdint>
#include <functional>
#include <memory>

namespace zt::platform::http {

class CancelHandle {
 public:
  using Observer = std::function<void()>;

  CancelHandle();

  void cancel() const;
  bool cancelled() const;

  // Runs observer on the cancelling thread when cancel() comes; returns 0 without keeping it
  // when the handle is already cancelled.
  std::uint64_t subscribe(Observer observer) const;
  void unsubscribe(std::uint64_t id) const;

 private:
  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace zt::platform::http
