/*
 * A one-shot switch: State is shared by the copies of a handle, and its mutex guards the flag, the
 * id counter and the observer map. Setting the flag and emptying the map are one locked step, so
 * an observer is either handed to cancel() or refused.
 */
#include "platform/http/cancel_handle.h"

#include <map>
#include <mutex>
#include <vector>

namespace zt::platform::http {

struct CancelHandle::State {
  std::mutex mutex;
  bool cancelled = false;
  // Starts at 1 because subscribe() returns 0 for an observer it did not keep.
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Observer> observers;
};

CancelHandle::CancelHandle() : _state(std::make_shared<State>()) {}

void CancelHandle::cancel() const {
  std::map<std::uint64_t, Observer> observers;
  {
    std::lock_guard lock(_state->mutex);
    if (_state->cancelled) return;
    _state->cancelled = true;
    observers.swap(_state->observers);
  }
  // Outside the lock: an observer may unsubscribe or read the state.
  for (auto& [id, observer] : observers) observer();
}

bool CancelHandle::cancelled() const {
  std::lock_guard lock(_state->mutex);
  return _state->cancelled;
}

std::uint64_t CancelHandle::subscribe(Observer observer) const {
  std::lock_guard lock(_state->mutex);
  if (_state->cancelled) return 0;
  const std::uint64_t id = _state->nextId++;
  _state->observers.emplace(id, std::move(observer));
  return id;
}

void CancelHandle::unsubscribe(std::uint64_t id) const {
  std::lock_guard lock(_state->mutex);
  _state->observers.erase(id);
}

}  // namespace zt::platform::http
