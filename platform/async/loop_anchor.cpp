#include "platform/async/loop_anchor.h"

#include <vector>

namespace zt::platform {

namespace {

// Added to a context on first use, after its scheduler: services shut down newest first, so
// this one closes the anchor before the scheduler destroys its queue.
class AnchorService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit AnchorService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), anchor(std::make_shared<LoopAnchor>()) {}

  void shutdown() override { anchor->shutdown(); }

  const std::shared_ptr<LoopAnchor> anchor;
};

asio::execution_context::id AnchorService::id;

}  // namespace

std::shared_ptr<LoopAnchor> LoopAnchor::forContext(asio::execution_context& ctx) {
  return asio::use_service<AnchorService>(ctx).anchor;
}

bool LoopAnchor::alive() const {
  std::lock_guard lock(_mutex);
  return _alive;
}

bool LoopAnchor::park(const ParkedWaiter* key, std::weak_ptr<ParkedWaiter> waiter) {
  std::lock_guard lock(_mutex);
  if (!_alive) return false;
  _parked[key] = std::move(waiter);
  return true;
}

void LoopAnchor::unpark(const ParkedWaiter* key) {
  std::lock_guard lock(_mutex);
  _parked.erase(key);
}

void LoopAnchor::shutdown() {
  std::vector<std::weak_ptr<ParkedWaiter>> parked;
  {
    std::lock_guard lock(_mutex);
    _alive = false;
    for (auto& [key, waiter] : _parked) parked.push_back(std::move(waiter));
    _parked.clear();
  }
  // Outside the lock: abandoning destroys coroutine frames, which may unpark or post again.
  for (auto& weak : parked) {
    if (auto waiter = weak.lock()) waiter->abandon();
  }
}

}  // namespace zt::platform
