/*
 * Keeps a reader count, a writer flag and a queue of waiters under one mutex, shared by the lock
 * and its guards. A request first tries to take the lock at once and joins the queue only if that
 * fails. Whoever releases or cancels then grants from the front of the queue, marking the lock as
 * taken on the waiter's behalf before waking it, so a woken task only has to wrap its hold in a
 * guard. Waiters are completed after the mutex is released.
 */
#pragma once
// A reader-writer lock for the core's tasks that serves its waiters first come, first served: a
// shared request waits behind an earlier exclusive one. Tasks wait without blocking their
// thread; a pool job may block its thread instead (lockSharedBlocking). A waiting lock wakes on
// asio cancellation with operation_aborted. Guards give the lock back when they go.
//
//   auto guard = co_await cell.lock.lockShared();

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/src/async/waiter.h"

namespace zt::core {

namespace asio = boost::asio;

namespace detail {

class RwLockState : public std::enable_shared_from_this<RwLockState> {
 public:
  using Signature = void(std::exception_ptr);
  using GrantWaiter = std::unique_ptr<Waiter<std::exception_ptr>>;

  // Fails while anyone is queued, even if the lock could be shared: otherwise a stream of readers
  // could keep overtaking a waiting writer.
  bool tryLock(bool exclusive) {
    std::lock_guard lock(_mutex);
    if (!_queue.empty() || !grantable(exclusive)) return false;
    take(exclusive);
    return true;
  }

  template <typename Handler>
  void wait(Handler handler, bool exclusive) {
    GrantWaiter granted;
    {
      std::lock_guard lock(_mutex);
      // Tested again because the holder may have unlocked since the caller's tryLock. Queued
      // without this test, the request could wait with no later unlock to wake it.
      if (_queue.empty() && grantable(exclusive)) {
        take(exclusive);
        granted = makeWaiter<std::exception_ptr>(std::move(handler));
      } else {
        const std::uint64_t id = _nextId++;
        // Must come before the handler is moved into the queue. The mutex is held until the entry
        // is in, so a cancelWaiter from another thread cannot look for the id too early.
        onCancel(handler, shared_from_this(), id);
        _queue.push_back({id, exclusive, makeWaiter<std::exception_ptr>(std::move(handler))});
      }
    }
    // Completing may run code that uses this lock again, and the mutex is not recursive, so it
    // must be free by now.
    if (granted) granted->complete(nullptr);
  }

  void waitBlocking(bool exclusive) {
    auto waiter = std::make_unique<PromiseWaiter<std::exception_ptr>>();
    // The future is taken before the waiter is moved into the queue. The id given to this entry is
    // passed to nobody, so the wait ends only with a grant.
    auto granted = waiter->future();
    {
      std::lock_guard lock(_mutex);
      if (_queue.empty() && grantable(exclusive)) {
        take(exclusive);
        return;
      }
      _queue.push_back({_nextId++, exclusive, std::move(waiter)});
    }
    granted.wait();
  }

  // The caller must hold the lock in the same mode: a shared release without a hold would wrap the
  // unsigned reader count.
  void unlock(bool exclusive) {
    std::vector<GrantWaiter> granted;
    {
      std::lock_guard lock(_mutex);
      if (exclusive) {
        _writer = false;
      } else {
        --_readers;
      }
      grantLocked(granted);
    }
    for (auto& waiter : granted) waiter->complete(nullptr);
  }

  // An id no longer in the queue belongs to a request already granted, which then keeps its lock.
  // While a reader holds the lock and a writer and a second reader wait, cancelling the writer
  // lets the second reader in at once.
  void cancelWaiter(std::uint64_t id) {
    GrantWaiter cancelled;
    std::vector<GrantWaiter> granted;
    {
      std::lock_guard lock(_mutex);
      for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        if (it->id == id) {
          cancelled = std::move(it->waiter);
          _queue.erase(it);
          break;
        }
      }
      // A cancelled exclusive request may have held back shared ones behind it.
      grantLocked(granted);
    }
    if (cancelled) cancelled->complete(abortedError());
    for (auto& waiter : granted) waiter->complete(nullptr);
  }

 private:
  struct Wait {
    std::uint64_t id;
    bool exclusive;
    GrantWaiter waiter;
  };

  // The writer flag and a reader count above zero never occur together, since each take follows
  // this test under the same mutex.
  bool grantable(bool exclusive) const { return !_writer && (!exclusive || _readers == 0); }
  void take(bool exclusive) {
    if (exclusive) {
      _writer = true;
    } else {
      ++_readers;
    }
  }

  // Called with the mutex held; the caller completes the collected waiters afterwards. On a free
  // lock, a queue of shared, shared, exclusive, shared grants the first two and stops at the
  // third, because the reader count is then 2. The last one waits its turn.
  void grantLocked(std::vector<GrantWaiter>& granted) {
    while (!_queue.empty() && grantable(_queue.front().exclusive)) {
      take(_queue.front().exclusive);
      granted.push_back(std::move(_queue.front().waiter));
      _queue.pop_front();
    }
  }

  std::mutex _mutex;
  std::deque<Wait> _queue;
  std::size_t _readers = 0;
  bool _writer = false;
  std::uint64_t _nextId = 1;
};

}  // namespace detail

class AsyncRwLock {
 public:
  // Owns at most one hold and can be moved but not copied, so each hold is given back once. It
  // shares the state, and so may outlive the lock object.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : _state(std::move(other._state)), _exclusive(other._exclusive) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        // Gives back the present hold while _exclusive still tells its mode; the assignments below
        // overwrite it.
        unlock();
        _state = std::move(other._state);
        _exclusive = other._exclusive;
      }
      return *this;
    }
    ~Guard() { unlock(); }

    void unlock() {
      // Emptying the member first makes a second unlock, or the destructor after it, do nothing.
      if (auto state = std::move(_state)) state->unlock(_exclusive);
    }
    bool ownsLock() const { return _state != nullptr; }

   private:
    friend class AsyncRwLock;
    // Takes over a hold that was already acquired; it does not lock.
    Guard(std::shared_ptr<detail::RwLockState> state, bool exclusive)
        : _state(std::move(state)), _exclusive(exclusive) {}

    std::shared_ptr<detail::RwLockState> _state;
    bool _exclusive = false;
  };

  AsyncRwLock() : _state(std::make_shared<detail::RwLockState>()) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  asio::awaitable<Guard> lockShared() { return acquire(_state, false); }
  asio::awaitable<Guard> lock() { return acquire(_state, true); }

  // Blocks the calling thread: for pool jobs only, never on a runtime worker.
  Guard lockSharedBlocking() {
    _state->waitBlocking(false);
    return Guard(_state, false);
  }

  // Never waits; an empty guard when the lock is not free.
  Guard tryLockShared() { return _state->tryLock(false) ? Guard(_state, false) : Guard(); }
  Guard tryLock() { return _state->tryLock(true) ? Guard(_state, true) : Guard(); }

 private:
  // Static, with the state passed by value, so the coroutine keeps it alive even if the lock
  // object goes while a task waits. Nothing is requested until the result is awaited.
  static asio::awaitable<Guard> acquire(std::shared_ptr<detail::RwLockState> state,
                                        bool exclusive) {
    if (state->tryLock(exclusive)) co_return Guard(state, exclusive);
    auto initiation = [state, exclusive](auto handler) {
      state->wait(std::move(handler), exclusive);
    };
    auto waiting =
        asio::async_initiate<const asio::use_awaitable_t<>&, detail::RwLockState::Signature>(
            initiation, asio::use_awaitable);
    // Throws when the wait was cancelled, so no guard is made for a lock that was never taken.
    // After a normal return the granting side has already counted this hold.
    co_await std::move(waiting);
    co_return Guard(state, exclusive);
  }

  std::shared_ptr<detail::RwLockState> _state;
};

}  // namespace zt::core
