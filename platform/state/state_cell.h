#pragma once
// The immutable value behind a notifier or a view, and its watchers. Only the home loop
// replaces the value; any thread may take a snapshot or add a watcher. Watchers are told on
// the home loop, each comparing its own selection of the value current at that moment, so a
// change made inside a callback is never followed by a stale one.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/callback_target.h"
#include "platform/state/subscription.h"

namespace zt::platform::state::detail {

template <typename S>
class Watcher {
 public:
  virtual ~Watcher() = default;
  // Under the cell's lock, before the watcher is listed: the value it starts from.
  virtual void start(const std::shared_ptr<const S>& current) = 0;
  // On the home loop after a change.
  virtual void changed(const std::shared_ptr<const S>& current) = 0;

  std::atomic<bool> active{true};
};

template <typename S>
class StateCell : public std::enable_shared_from_this<StateCell<S>> {
 public:
  explicit StateCell(S initial) : _value(std::make_shared<const S>(std::move(initial))) {}

  // Home loop only (the only writer), so no lock is needed to read.
  const S& current() const { return *_value; }
  const std::shared_ptr<const S>& currentPtr() const { return _value; }

  std::shared_ptr<const S> snapshot() const {
    std::lock_guard lock(_mutex);
    return _value;
  }

  // Home loop. Returns false, and tells nobody, when next equals the current value.
  bool set(S next) {
    if (*_value == next) return false;
    auto fresh = std::make_shared<const S>(std::move(next));
    std::vector<std::shared_ptr<Watcher<S>>> watchers;
    {
      std::lock_guard lock(_mutex);
      _value = std::move(fresh);
      watchers = _watchers;
    }
    for (const auto& watcher : watchers) {
      // The value current now: a callback before this one may have changed it again.
      std::shared_ptr<const S> current = _value;
      if (watcher->active) watcher->changed(current);
    }
    return true;
  }

  Subscription subscribe(std::shared_ptr<Watcher<S>> watcher) {
    {
      std::lock_guard lock(_mutex);
      watcher->start(_value);
      _watchers.push_back(watcher);
    }
    std::weak_ptr<StateCell> weakCell = this->shared_from_this();
    std::weak_ptr<Watcher<S>> weakWatcher = watcher;
    return Subscription([weakCell, weakWatcher] {
      auto w = weakWatcher.lock();
      if (!w) return;
      w->active = false;
      if (auto cell = weakCell.lock()) cell->remove(w.get());
    });
  }

 private:
  void remove(const Watcher<S>* watcher) {
    std::shared_ptr<Watcher<S>> removed;
    std::lock_guard lock(_mutex);
    for (auto it = _watchers.begin(); it != _watchers.end(); ++it) {
      if (it->get() == watcher) {
        // Released after the lock: the watcher owns the caller's callback.
        removed = std::move(*it);
        _watchers.erase(it);
        break;
      }
    }
  }

  mutable std::mutex _mutex;
  std::shared_ptr<const S> _value;
  std::vector<std::shared_ptr<Watcher<S>>> _watchers;
};

// Tells its callback when the selection of the value changes (operator== of the selection),
// inline on the home loop or posted to a target.
template <typename S, typename Selection>
class SelectWatcher : public Watcher<S>,
                      public std::enable_shared_from_this<SelectWatcher<S, Selection>> {
 public:
  using Select = std::function<Selection(const std::shared_ptr<const S>&)>;
  using Callback = std::function<void(const Selection&)>;

  SelectWatcher(Select select, Callback callback, std::optional<CallbackTarget> target)
      : _select(std::move(select)), _callback(std::move(callback)), _target(std::move(target)) {}

  void start(const std::shared_ptr<const S>& current) override { _last = _select(current); }

  void changed(const std::shared_ptr<const S>& current) override {
    Selection now = _select(current);
    if (_last && *_last == now) return;
    _last = now;
    if (!_target) {
      _callback(now);
      return;
    }
    _target->post([self = this->shared_from_this(), now = std::move(now)] {
      if (self->active) self->_callback(now);
    });
  }

 private:
  Select _select;
  Callback _callback;
  std::optional<CallbackTarget> _target;
  std::optional<Selection> _last;
};

// Sees every change with the value before it (change hooks).
template <typename S>
class ChangeWatcher : public Watcher<S> {
 public:
  using Callback = std::function<void(const S& previous, const S& next)>;

  explicit ChangeWatcher(Callback callback) : _callback(std::move(callback)) {}

  void start(const std::shared_ptr<const S>& current) override { _last = current; }

  void changed(const std::shared_ptr<const S>& current) override {
    if (current == _last) return;
    auto previous = std::exchange(_last, current);
    _callback(*previous, *current);
  }

 private:
  Callback _callback;
  std::shared_ptr<const S> _last;
};

}  // namespace zt::platform::state::detail
