#pragma once
// Makes posting into an execution context from other threads safe for the context's whole life:
// once the context shuts down, posts are dropped instead of reaching a dead queue, and waiters
// parked outside the context's own queues (stream readers) are released so their coroutines
// are destroyed with it.

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace zt::platform {

namespace asio = boost::asio;

// Something suspended outside the context's queues; abandon() destroys it at shutdown.
class ParkedWaiter {
 public:
  virtual ~ParkedWaiter() = default;
  virtual void abandon() = 0;
};

class LoopAnchor {
 public:
  // The one anchor of ctx (made on first use). Thread-safe.
  static std::shared_ptr<LoopAnchor> forContext(asio::execution_context& ctx);

  template <typename Executor>
  static std::shared_ptr<LoopAnchor> forExecutor(const Executor& ex) {
    asio::execution_context& ctx = asio::query(ex, asio::execution::context);
    return forContext(ctx);
  }

  // Posts fn to ex (an executor of this anchor's context) unless the context has shut down.
  template <typename Executor, typename F>
  bool post(const Executor& ex, F&& fn) {
    std::lock_guard lock(_mutex);
    if (!_alive) return false;
    asio::post(ex, std::forward<F>(fn));
    return true;
  }

  bool alive() const;

  // Parks a waiter until it is unparked or the context shuts down. Returns false (and parks
  // nothing) when the context is already gone.
  bool park(const ParkedWaiter* key, std::weak_ptr<ParkedWaiter> waiter);
  void unpark(const ParkedWaiter* key);

  // Drops every later post and abandons the parked waiters. Called by the context's shutdown.
  void shutdown();

 private:
  mutable std::mutex _mutex;
  bool _alive = true;
  std::unordered_map<const ParkedWaiter*, std::weak_ptr<ParkedWaiter>> _parked;
};

}  // namespace zt::platform
