#pragma once
// An unbounded async channel with an explicit end: producers (any thread, any loop) add items,
// then either close() or fail(error); the single consumer co_awaits next() and gets the items
// in order, then the error rethrown once, then std::nullopt for the end. A producer that drops
// its last sink without either ends the stream with an error. A consumer that goes away makes
// later adds return false. A waiting next() wakes on asio cancellation (withCancel,
// withTimeout) with operation_aborted.
//
//   AsyncStream<Device> devices;
//   StreamSink<Device> sink = devices.sink();         // to the producer
//   while (auto device = co_await devices.next()) { ... }

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/async/loop_anchor.h"

namespace zt::platform {

// What a consumer sees when every sink was dropped without close() or fail().
class StreamAbandonedError : public std::runtime_error {
 public:
  StreamAbandonedError() : std::runtime_error("Stream ended without being closed") {}
};

namespace detail {

template <typename T>
class StreamState : public ParkedWaiter, public std::enable_shared_from_this<StreamState<T>> {
 public:
  using Signature = void(std::exception_ptr, std::optional<T>);

  // What next() finds without waiting.
  struct Ready {
    std::exception_ptr error;
    std::optional<T> item;
  };

  bool add(T item) {
    std::unique_ptr<WaiterBase> waiter;
    {
      std::lock_guard lock(_mutex);
      if (_ended || _consumerGone) return false;
      if (!_waiter) {
        _items.push_back(std::move(item));
        return true;
      }
      waiter = takeWaiter();
    }
    waiter->complete(nullptr, std::move(item));
    return true;
  }

  bool finish(std::exception_ptr error) {
    std::unique_ptr<WaiterBase> waiter;
    {
      std::lock_guard lock(_mutex);
      if (_ended || _consumerGone) return false;
      _ended = true;
      if (!_waiter) {
        _error = error;
        return true;
      }
      waiter = takeWaiter();
    }
    waiter->complete(error, std::nullopt);
    return true;
  }

  bool isOpen() const {
    std::lock_guard lock(_mutex);
    return !_ended && !_consumerGone;
  }

  void consumerLeft() {
    std::deque<T> dropped;
    std::lock_guard lock(_mutex);
    _consumerGone = true;
    dropped.swap(_items);
  }

  // The next event when one is there; nullopt when next() must wait.
  std::optional<Ready> tryTake() {
    std::lock_guard lock(_mutex);
    if (_waiter) throw std::logic_error("AsyncStream: next() while another next() waits");
    return takeReadyLocked();
  }

  template <typename Handler>
  void wait(Handler handler) {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::optional<Ready> ready;
    {
      std::lock_guard lock(_mutex);
      ready = takeReadyLocked();
      if (!ready) {
        auto anchor = LoopAnchor::forExecutor(executor);
        _waiter = std::make_unique<Waiter<Handler>>(std::move(handler), slot, anchor);
        _anchor = anchor;
        if (!anchor->park(this, this->weak_from_this())) {
          // The consumer's loop is already gone: nothing will ever resume it.
          _anchor.reset();
          _waiter.reset();
          return;
        }
        if (slot.is_connected()) {
          std::weak_ptr<StreamState> weak = this->shared_from_this();
          slot.assign([weak](asio::cancellation_type) {
            if (auto state = weak.lock()) state->cancelWait();
          });
        }
        return;
      }
    }
    // An event arrived between tryTake() and here: complete without waiting, but never inline.
    asio::post(executor, [handler = std::move(handler), ready = std::move(*ready)]() mutable {
      std::move(handler)(ready.error, std::move(ready.item));
    });
  }

  void abandon() override {
    std::unique_ptr<WaiterBase> waiter;
    {
      std::lock_guard lock(_mutex);
      if (!_waiter) return;
      _anchor.reset();
      waiter = std::move(_waiter);
    }
    // Destroying the handler destroys the waiting coroutine.
  }

 private:
  class WaiterBase {
   public:
    virtual ~WaiterBase() = default;
    virtual void complete(std::exception_ptr error, std::optional<T> item) = 0;
  };

  template <typename Handler>
  class Waiter : public WaiterBase {
   public:
    Waiter(Handler handler, asio::cancellation_slot slot, std::shared_ptr<LoopAnchor> anchor)
        : _handler(std::move(handler)), _slot(slot), _anchor(std::move(anchor)) {}

    void complete(std::exception_ptr error, std::optional<T> item) override {
      auto executor = asio::get_associated_executor(_handler);
      _anchor->post(executor, [handler = std::move(_handler), slot = _slot, error,
                               item = std::move(item)]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(handler)(error, std::move(item));
      });
    }

   private:
    Handler _handler;
    asio::cancellation_slot _slot;
    std::shared_ptr<LoopAnchor> _anchor;
  };

  std::optional<Ready> takeReadyLocked() {
    if (!_items.empty()) {
      Ready ready{nullptr, std::move(_items.front())};
      _items.pop_front();
      return ready;
    }
    if (_error) {
      Ready ready{std::exchange(_error, nullptr), std::nullopt};
      return ready;
    }
    if (_ended) return Ready{};
    return std::nullopt;
  }

  std::unique_ptr<WaiterBase> takeWaiter() {
    if (_anchor) _anchor->unpark(this);
    _anchor.reset();
    return std::move(_waiter);
  }

  void cancelWait() {
    std::unique_ptr<WaiterBase> waiter;
    {
      std::lock_guard lock(_mutex);
      if (!_waiter) return;
      waiter = takeWaiter();
    }
    waiter->complete(
        std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
        std::nullopt);
  }

  mutable std::mutex _mutex;
  std::deque<T> _items;
  std::exception_ptr _error;  // pending until the consumer has seen it
  bool _ended = false;
  bool _consumerGone = false;
  std::unique_ptr<WaiterBase> _waiter;
  std::shared_ptr<LoopAnchor> _anchor;
};

// Held by every sink; the last one to go ends a stream that its producer left open.
template <typename T>
struct SinkLife {
  explicit SinkLife(std::shared_ptr<StreamState<T>> s) : state(std::move(s)) {}
  ~SinkLife() { state->finish(std::make_exception_ptr(StreamAbandonedError())); }
  SinkLife(const SinkLife&) = delete;
  SinkLife& operator=(const SinkLife&) = delete;

  std::shared_ptr<StreamState<T>> state;
};

}  // namespace detail

template <typename T>
class StreamSink {
 public:
  StreamSink() = default;

  // Each returns false, and does nothing, once the stream has ended or its consumer is gone.
  bool add(T item) const { return _life && _life->state->add(std::move(item)); }
  bool close() const { return _life && _life->state->finish(nullptr); }
  bool fail(std::exception_ptr error) const { return _life && _life->state->finish(error); }
  template <typename E>
  bool fail(E error) const {
    return fail(std::make_exception_ptr(std::move(error)));
  }
  bool isOpen() const { return _life && _life->state->isOpen(); }

 private:
  template <typename>
  friend class AsyncStream;
  explicit StreamSink(std::shared_ptr<detail::SinkLife<T>> life) : _life(std::move(life)) {}

  std::shared_ptr<detail::SinkLife<T>> _life;
};

template <typename T>
class AsyncStream {
 public:
  AsyncStream() : _state(std::make_shared<detail::StreamState<T>>()) {}
  ~AsyncStream() {
    if (_state) _state->consumerLeft();
  }

  AsyncStream(AsyncStream&&) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      if (_state) _state->consumerLeft();
      _state = std::move(other._state);
    }
    return *this;
  }

  // Every sink feeds the same stream; the stream ends with the first close() or fail().
  StreamSink<T> sink() {
    auto life = _life.lock();
    if (!life) {
      life = std::make_shared<detail::SinkLife<T>>(_state);
      _life = life;
    }
    return StreamSink<T>(life);
  }

  // The next item; std::nullopt at the end; rethrows the producer's error once.
  asio::awaitable<std::optional<T>> next() {
    auto state = _state;
    if (auto ready = state->tryTake()) {
      if (ready->error) std::rethrow_exception(ready->error);
      co_return std::move(ready->item);
    }
    // Made outside the co_await expression: g++ 12 destroys the captures of a closure made
    // inside one twice.
    auto initiation = [state](auto handler) { state->wait(std::move(handler)); };
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&,
                                        typename detail::StreamState<T>::Signature>(
        initiation, asio::use_awaitable);
    co_return co_await std::move(waiting);
  }

 private:
  std::shared_ptr<detail::StreamState<T>> _state;
  std::weak_ptr<detail::SinkLife<T>> _life;
};

}  // namespace zt::platform
