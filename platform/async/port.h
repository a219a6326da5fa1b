#pragma once
// Ports carry copied messages between threads: the owner opens a ReceivePort on its loop with
// a handler, hands out Port<T> send handles, and every value sent is copied and handed to the
// handler on the owner's loop, in the order one sender sent them. Sending to a closed port, or
// to one whose loop has shut down, is a no-op.
//
//   ReceivePort<Message> inbox(workerLoop, [](Message m) { ... });   // on the worker's loop
//   Port<Message> toWorker = inbox.port();                           // copy to the parent
//   toWorker.send(message);                                          // any thread

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/async/loop_anchor.h"

namespace zt::platform {

namespace detail {

template <typename T>
struct PortState {
  std::mutex mutex;
  bool open = true;
  std::function<void(T)> handler;
  std::shared_ptr<LoopAnchor> anchor;
  EventLoop::Executor executor;

  PortState(EventLoop& loop, std::function<void(T)> h)
      : handler(std::move(h)), anchor(loop.anchor()), executor(loop.executor()) {}
};

}  // namespace detail

template <typename T>
class Port {
 public:
  // A port that is already closed.
  Port() = default;

  // Copies value into the owner's loop. Thread-safe; false when the port is closed.
  bool send(T value) const {
    if (!_state) return false;
    std::lock_guard lock(_state->mutex);
    if (!_state->open) return false;
    return _state->anchor->post(_state->executor,
                                [state = _state, value = std::move(value)]() mutable {
                                  std::function<void(T)> handler;
                                  {
                                    std::lock_guard inner(state->mutex);
                                    if (!state->open) return;
                                    handler = state->handler;
                                  }
                                  handler(std::move(value));
                                });
  }

  bool isOpen() const {
    if (!_state) return false;
    std::lock_guard lock(_state->mutex);
    return _state->open && _state->anchor->alive();
  }

 private:
  template <typename>
  friend class ReceivePort;
  explicit Port(std::shared_ptr<detail::PortState<T>> state) : _state(std::move(state)) {}

  std::shared_ptr<detail::PortState<T>> _state;
};

template <typename T>
class ReceivePort {
 public:
  ReceivePort(EventLoop& owner, std::function<void(T)> handler)
      : _state(std::make_shared<detail::PortState<T>>(owner, std::move(handler))) {}
  ~ReceivePort() { close(); }

  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;

  Port<T> port() const { return Port<T>(_state); }

  // Messages not yet handled are dropped. On the owner's loop no handler call follows.
  void close() {
    std::function<void(T)> handler;
    std::lock_guard lock(_state->mutex);
    _state->open = false;
    // Released outside the lock: the handler may own things that close ports of their own.
    handler.swap(_state->handler);
  }

  bool isOpen() const {
    std::lock_guard lock(_state->mutex);
    return _state->open;
  }

 private:
  std::shared_ptr<detail::PortState<T>> _state;
};

}  // namespace zt::platform
