#pragma once
// Everything a worker sends, for every listener present when it arrives. Items that arrive
// before anyone has ever listened wait and reach the first listener. Lives on the parent's
// loop: listen, deliver and unsubscribe there only.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/state/subscription.h"

namespace zt::common {

template <typename T>
class BroadcastStream {
 public:
  using Listener = std::function<void(const T&)>;

  // Stays subscribed until the subscription goes; a listener may end its own subscription
  // from inside its call.
  platform::state::Subscription listen(Listener listener) {
    const std::uint64_t id = ++_state->nextId;
    _state->listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
    if (!_state->everListened) {
      _state->everListened = true;
      std::deque<T> waiting;
      waiting.swap(_state->waiting);
      for (const T& item : waiting) deliver(item);
    }
    std::weak_ptr<State> weak = _state;
    return platform::state::Subscription([weak, id] {
      auto state = weak.lock();
      if (!state) return;
      std::erase_if(state->listeners, [id](const Entry& e) { return e.id == id; });
    });
  }

  void deliver(const T& item) {
    if (!_state->everListened) {
      _state->waiting.push_back(item);
      return;
    }
    // A copy: listeners come and go while they are called.
    const std::vector<Entry> listeners = _state->listeners;
    for (const Entry& entry : listeners) {
      if (isListening(entry.id)) (*entry.listener)(item);
    }
  }

  std::size_t listenerCount() const { return _state->listeners.size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Listener> listener;
  };
  struct State {
    std::vector<Entry> listeners;
    std::deque<T> waiting;
    bool everListened = false;
    std::uint64_t nextId = 0;
  };

  bool isListening(std::uint64_t id) const {
    for (const Entry& e : _state->listeners) {
      if (e.id == id) return true;
    }
    return false;
  }

  std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace zt::common
