/*
 * Hands out rising ticket numbers and admits the holder whose number equals `_serving`, which each
 * ending turn raises by one.
 */
#include "app/provider/chat/store/write_queue.h"

#include <utility>

namespace zt::app {

WriteQueue::Turn WriteQueue::take() {
  std::lock_guard lock(_mutex);
  return Turn(*this, _nextTicket++);
}

// The moved-from turn loses its queue, so its destructor returns early and the ticket is counted
// once.
WriteQueue::Turn::Turn(Turn&& other) noexcept
    : _queue(std::exchange(other._queue, nullptr)),
      _ticket(other._ticket),
      _waited(other._waited) {}

void WriteQueue::Turn::wait() {
  if (_waited || _queue == nullptr) return;
  std::unique_lock lock(_queue->_mutex);
  _queue->_changed.wait(lock, [&] { return _queue->_serving == _ticket; });
  _waited = true;
}

WriteQueue::Turn::~Turn() {
  if (_queue == nullptr) return;
  wait();
  {
    std::lock_guard lock(_queue->_mutex);
    ++_queue->_serving;
  }
  _queue->_changed.notify_all();
}

}  // namespace zt::app
