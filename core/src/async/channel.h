#pragma once
// Bounded channels between the core's tasks (any thread of the runtime, any strand):
//   auto [tx, rx] = makeChannel<WsClientMessage>(1);
//   co_await tx.send(message);              // waits while `capacity` items wait untaken;
//                                           // throws ChannelClosed when rx is gone
//   while (auto m = co_await rx.receive())  // std::nullopt once every sender is gone and
//                                           // the items are taken
// Senders are copied freely; the one receiver is moved. A waiting send or receive wakes on asio
// cancellation (a parallel group, a cancel scope) with operation_aborted; a cancelled send
// drops its item. A one-shot channel carries at most one value.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/src/async/waiter.h"
#include "core/src/crypto/core_error.h"

namespace zt::core {

namespace asio = boost::asio;

template <typename T>
class Sender;
template <typename T>
class Receiver;

// A send whose receiving end is gone.
class ChannelClosed : public CoreError {
 public:
  ChannelClosed() : CoreError("channel closed") {}
};

enum class TrySend { Sent, Full, Closed };

namespace detail {

template <typename T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
 public:
  using ReceiveSignature = void(std::exception_ptr, std::optional<T>);
  using SendSignature = void(std::exception_ptr);
  using ReceiverWaiter = std::unique_ptr<Waiter<std::exception_ptr, std::optional<T>>>;

  explicit ChannelState(std::size_t capacity) : _capacity(capacity > 0 ? capacity : 1) {}

  // Moves from `item` only when it returns Sent.
  TrySend trySend(T& item) {
    ReceiverWaiter receiver;
    TrySend attempt;
    {
      std::lock_guard lock(_mutex);
      attempt = trySendLocked(item, receiver);
    }
    if (receiver) receiver->complete(nullptr, std::move(item));
    return attempt;
  }

  template <typename Handler>
  void waitSend(Handler handler, T item) {
    ReceiverWaiter receiver;
    std::unique_ptr<Waiter<std::exception_ptr>> done;
    std::exception_ptr error;
    {
      std::lock_guard lock(_mutex);
      const TrySend attempt = trySendLocked(item, receiver);
      if (attempt == TrySend::Full) {
        const std::uint64_t id = _nextId++;
        onCancel(handler, this->shared_from_this(), id);
        _sends.push_back({id, std::move(item), makeWaiter<std::exception_ptr>(std::move(handler))});
        return;
      }
      if (attempt == TrySend::Closed) error = std::make_exception_ptr(ChannelClosed());
      done = makeWaiter<std::exception_ptr>(std::move(handler));
    }
    if (receiver) receiver->complete(nullptr, std::move(item));
    done->complete(error);
  }

  // nullopt: must wait; an empty inner optional: the channel has ended.
  std::optional<std::optional<T>> tryReceive() {
    std::unique_ptr<Waiter<std::exception_ptr>> sender;
    std::optional<std::optional<T>> result;
    {
      std::lock_guard lock(_mutex);
      result = takeLocked(sender);
    }
    if (sender) sender->complete(nullptr);
    return result;
  }

  template <typename Handler>
  void waitReceive(Handler handler) {
    std::unique_ptr<Waiter<std::exception_ptr>> sender;
    std::optional<std::optional<T>> ready;
    ReceiverWaiter waiter;
    {
      std::lock_guard lock(_mutex);
      ready = takeLocked(sender);
      if (!ready) {
        const std::uint64_t id = _nextId++;
        onCancel(handler, this->shared_from_this(), id);
        _receiver =
            ReceiveWait{id, makeWaiter<std::exception_ptr, std::optional<T>>(std::move(handler))};
        return;
      }
      waiter = makeWaiter<std::exception_ptr, std::optional<T>>(std::move(handler));
    }
    if (sender) sender->complete(nullptr);
    waiter->complete(nullptr, std::move(*ready));
  }

  void addSender() {
    std::lock_guard lock(_mutex);
    ++_senders;
  }

  void dropSender() {
    ReceiverWaiter receiver;
    {
      std::lock_guard lock(_mutex);
      if (--_senders > 0 || !_receiver) return;
      receiver = std::move(_receiver->waiter);
      _receiver.reset();
    }
    receiver->complete(nullptr, std::nullopt);
  }

  void closeReceiver() {
    std::deque<T> dropped;
    std::deque<SendWait> sends;
    ReceiverWaiter receiver;
    {
      std::lock_guard lock(_mutex);
      if (_receiverGone) return;
      _receiverGone = true;
      dropped.swap(_items);
      sends.swap(_sends);
      if (_receiver) {
        receiver = std::move(_receiver->waiter);
        _receiver.reset();
      }
    }
    for (SendWait& send : sends) send.waiter->complete(std::make_exception_ptr(ChannelClosed()));
    // A receive still waiting when its end is closed sees the end.
    if (receiver) receiver->complete(nullptr, std::nullopt);
  }

  bool receiverGone() const {
    std::lock_guard lock(_mutex);
    return _receiverGone;
  }

  void cancelWaiter(std::uint64_t id) {
    ReceiverWaiter receiver;
    std::unique_ptr<Waiter<std::exception_ptr>> sender;
    std::optional<T> droppedItem;
    {
      std::lock_guard lock(_mutex);
      if (_receiver && _receiver->id == id) {
        receiver = std::move(_receiver->waiter);
        _receiver.reset();
      }
      for (auto it = _sends.begin(); it != _sends.end(); ++it) {
        if (it->id == id) {
          sender = std::move(it->waiter);
          droppedItem = std::move(it->item);
          _sends.erase(it);
          break;
        }
      }
    }
    if (receiver) receiver->complete(abortedError(), std::nullopt);
    if (sender) sender->complete(abortedError());
  }

 private:
  struct ReceiveWait {
    std::uint64_t id;
    std::unique_ptr<Waiter<std::exception_ptr, std::optional<T>>> waiter;
  };
  struct SendWait {
    std::uint64_t id;
    T item;
    std::unique_ptr<Waiter<std::exception_ptr>> waiter;
  };

  // A waiting receiver takes the item: the caller completes it after the lock.
  TrySend trySendLocked(T& item, ReceiverWaiter& receiver) {
    if (_receiverGone) return TrySend::Closed;
    if (_receiver) {
      receiver = std::move(_receiver->waiter);
      _receiver.reset();
      return TrySend::Sent;
    }
    if (_items.size() < _capacity && _sends.empty()) {
      _items.push_back(std::move(item));
      return TrySend::Sent;
    }
    return TrySend::Full;
  }

  // Taking an item makes room for the oldest waiting send.
  std::optional<std::optional<T>> takeLocked(std::unique_ptr<Waiter<std::exception_ptr>>& sender) {
    if (!_items.empty()) {
      std::optional<T> item(std::move(_items.front()));
      _items.pop_front();
      if (!_sends.empty()) {
        _items.push_back(std::move(_sends.front().item));
        sender = std::move(_sends.front().waiter);
        _sends.pop_front();
      }
      return item;
    }
    if (_senders == 0) return std::optional<T>();
    return std::nullopt;
  }

  mutable std::mutex _mutex;
  const std::size_t _capacity;
  std::deque<T> _items;
  std::deque<SendWait> _sends;
  std::optional<ReceiveWait> _receiver;
  std::size_t _senders = 0;
  bool _receiverGone = false;
  std::uint64_t _nextId = 1;
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : _state(other._state) {
    if (_state) _state->addSender();
  }
  Sender(Sender&& other) noexcept : _state(std::move(other._state)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(_state, other._state);
    return *this;
  }
  ~Sender() { reset(); }

  // Lets this end go; the channel ends when the last sender has gone.
  void reset() {
    if (auto state = std::move(_state)) state->dropSender();
  }

  // Waits while the channel is full; ChannelClosed when the receiver is gone.
  asio::awaitable<void> send(T item) const {
    auto state = _state;
    if (!state) throw ChannelClosed();
    const TrySend attempt = state->trySend(item);
    if (attempt == TrySend::Sent) co_return;
    if (attempt == TrySend::Closed) throw ChannelClosed();
    // Made outside the co_await expression: g++ 12 destroys such temporaries twice.
    auto initiation = [state](auto handler, T value) {
      state->waitSend(std::move(handler), std::move(value));
    };
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&,
                                        typename detail::ChannelState<T>::SendSignature>(
        initiation, asio::use_awaitable, std::move(item));
    co_await std::move(waiting);
  }

  // Never waits; moves from `item` only when it returns Sent.
  TrySend trySend(T& item) const { return _state ? _state->trySend(item) : TrySend::Closed; }

  bool isClosed() const { return !_state || _state->receiverGone(); }
  explicit operator bool() const { return _state != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> makeChannel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : _state(std::move(state)) {
    _state->addSender();
  }

  std::shared_ptr<detail::ChannelState<T>> _state;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept : _state(std::move(other._state)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      _state = std::move(other._state);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item; std::nullopt once every sender is gone and nothing is left.
  asio::awaitable<std::optional<T>> receive() {
    auto state = _state;
    if (!state) co_return std::nullopt;
    if (auto ready = state->tryReceive()) co_return std::move(*ready);
    auto initiation = [state](auto handler) { state->waitReceive(std::move(handler)); };
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&,
                                        typename detail::ChannelState<T>::ReceiveSignature>(
        initiation, asio::use_awaitable);
    co_return co_await std::move(waiting);
  }

  // As receive(), but a wait that `slot` is emitted on ends with operation_aborted (a wait's
  // own deadline without racing a timer per item).
  asio::awaitable<std::optional<T>> receive(asio::cancellation_slot slot) {
    auto state = _state;
    if (!state) co_return std::nullopt;
    if (auto ready = state->tryReceive()) co_return std::move(*ready);
    auto initiation = [state](auto handler) { state->waitReceive(std::move(handler)); };
    auto token = asio::bind_cancellation_slot(slot, asio::use_awaitable);
    auto waiting =
        asio::async_initiate<decltype(token), typename detail::ChannelState<T>::ReceiveSignature>(
            initiation, token);
    co_return co_await std::move(waiting);
  }

  // Never waits: nullopt when nothing is ready; an empty inner optional once the channel ended.
  std::optional<std::optional<T>> tryReceive() {
    if (!_state) return std::optional<T>();
    return _state->tryReceive();
  }

  // Ends the channel for its senders: waiting and later sends fail with ChannelClosed and the
  // items not yet taken are dropped.
  void close() {
    if (auto state = std::move(_state)) state->closeReceiver();
  }
  explicit operator bool() const { return _state != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> makeChannel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : _state(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> _state;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> makeChannel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// The sending end of a one-shot channel: one value, once.
template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(Sender<T> sender) : _sender(std::move(sender)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;

  // False (and the value dropped) when the receiving end is gone or a value went already.
  bool send(T value) {
    Sender<T> sender = std::move(_sender);
    return sender.trySend(value) == TrySend::Sent;
  }
  bool isClosed() const { return _sender.isClosed(); }

 private:
  Sender<T> _sender;
};

// The receiving end of a one-shot channel: the value, or std::nullopt when the sender was
// dropped without one.
template <typename T>
using OneShotReceiver = Receiver<T>;

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> makeOneShot() {
  auto [sender, receiver] = makeChannel<T>(1);
  return {OneShotSender<T>(std::move(sender)), std::move(receiver)};
}

}  // namespace zt::core
