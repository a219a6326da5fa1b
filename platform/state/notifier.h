#pragma once
// A service owning one immutable state record. setState() replaces the record whole and tells
// the watchers when the new one differs (operator==); state() reads it on the home loop,
// snapshot() from any thread (the Qt side reads and keeps snapshots).
//
//   class ServerService : public Notifier<ServerState> {
//   public:
//     explicit ServerService(Ref& ref) : Notifier(ServerState{}), _ref(ref) {}
//     ...
//   };
//
// Actions run on a notifier through dispatch() (synchronous reduce), dispatchAsync()
// (co_await it; works for both kinds) or dispatchDetached() (start it, do not wait; errors go
// to onError or to the container's error handler). Everything but snapshot() is for the home
// loop.

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/state/action.h"
#include "platform/state/state_cell.h"
#include "platform/state/state_fwd.h"

namespace zt::platform::state {

namespace detail {
struct NotifierAccess;
// Starts work on the container's home loop without waiting; defined with the container.
void spawnDetached(Container& container, asio::awaitable<void> work, ErrorHandler onError);
}  // namespace detail

template <typename S>
class Notifier {
  static_assert(std::equality_comparable<S>, "a state record needs operator==");

 public:
  using State = S;

  Notifier() requires std::default_initializable<S> : Notifier(S{}) {}
  explicit Notifier(S initial)
      : _cell(std::make_shared<detail::StateCell<S>>(std::move(initial))) {}
  virtual ~Notifier() = default;

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  const S& state() const { return _cell->current(); }
  std::shared_ptr<const S> snapshot() const { return _cell->snapshot(); }

  template <detail::NotifierAction A>
  auto dispatch(A action);
  template <detail::NotifierAction A>
  asio::awaitable<detail::NotifierResult<A>> dispatchAsync(A action);
  template <detail::NotifierAction A>
  void dispatchDetached(A action, ErrorHandler onError = {});

 protected:
  // Returns whether the state changed (and the watchers were told).
  bool setState(S next) { return _cell->set(std::move(next)); }

 private:
  friend struct detail::NotifierAccess;

  template <typename A>
  typename A::NotifierType& self();

  std::shared_ptr<detail::StateCell<S>> _cell;
  Container* _container = nullptr;
};

namespace detail {

struct NotifierAccess {
  template <typename S>
  static bool set(Notifier<S>& notifier, S next) {
    return notifier.setState(std::move(next));
  }
  template <typename S>
  static const std::shared_ptr<StateCell<S>>& cell(const Notifier<S>& notifier) {
    return notifier._cell;
  }
  template <typename S>
  static void attach(Notifier<S>& notifier, Container* container) {
    notifier._container = container;
  }
  template <typename S>
  static Container* container(const Notifier<S>& notifier) {
    return notifier._container;
  }
};

template <NotifierAction A>
NotifierResult<A> runSync(typename A::NotifierType& notifier, Container* container, A& action) {
  static_assert(!kIsAsyncAction<A>, "a coroutine action is dispatched with dispatchAsync");
  using S = typename A::NotifierType::State;
  ActionAccess::bind(action, container, &notifier);
  if constexpr (std::is_same_v<ReduceValue<A>, S>) {
    NotifierAccess::set(notifier, action.reduce());
  } else {
    auto out = action.reduce();
    NotifierAccess::set(notifier, std::move(out.first));
    return std::move(out.second);
  }
}

template <NotifierAction A>
asio::awaitable<NotifierResult<A>> runAsync(typename A::NotifierType& notifier,
                                            Container* container, A action) {
  if constexpr (!kIsAsyncAction<A>) {
    co_return runSync(notifier, container, action);
  } else {
    using S = typename A::NotifierType::State;
    ActionAccess::bind(action, container, &notifier);
    // No co_await between reduce() returning and the state being set: nothing interleaves.
    if constexpr (std::is_same_v<ReduceValue<A>, S>) {
      NotifierAccess::set(notifier, co_await action.reduce());
    } else {
      auto out = co_await action.reduce();
      NotifierAccess::set(notifier, std::move(out.first));
      co_return std::move(out.second);
    }
  }
}

template <GlobalActionType A>
using GlobalResult = ReduceValue<A>;

template <GlobalActionType A>
GlobalResult<A> runGlobalSync(Container* container, A& action) {
  static_assert(!kIsAsyncAction<A>, "a coroutine action is dispatched with dispatchAsync");
  ActionAccess::bind(action, container);
  return action.reduce();
}

template <GlobalActionType A>
asio::awaitable<GlobalResult<A>> runGlobalAsync(Container* container, A action) {
  if constexpr (!kIsAsyncAction<A>) {
    co_return runGlobalSync(container, action);
  } else {
    ActionAccess::bind(action, container);
    co_return co_await action.reduce();
  }
}

template <typename T>
asio::awaitable<void> discardResult(asio::awaitable<T> work) {
  co_await std::move(work);
}

}  // namespace detail

template <typename S>
template <typename A>
typename A::NotifierType& Notifier<S>::self() {
  static_assert(std::is_base_of_v<Notifier<S>, typename A::NotifierType>,
                "the action belongs to a notifier of another state");
  auto* typed = dynamic_cast<typename A::NotifierType*>(this);
  if (!typed) throw std::logic_error("action dispatched on a notifier of another type");
  return *typed;
}

template <typename S>
template <detail::NotifierAction A>
auto Notifier<S>::dispatch(A action) {
  return detail::runSync(self<A>(), _container, action);
}

template <typename S>
template <detail::NotifierAction A>
asio::awaitable<detail::NotifierResult<A>> Notifier<S>::dispatchAsync(A action) {
  co_return co_await detail::runAsync(self<A>(), _container, std::move(action));
}

template <typename S>
template <detail::NotifierAction A>
void Notifier<S>::dispatchDetached(A action, ErrorHandler onError) {
  if (!_container) throw std::logic_error("dispatchDetached on a notifier outside a container");
  detail::spawnDetached(
      *_container,
      detail::discardResult(detail::runAsync(self<A>(), _container, std::move(action))),
      std::move(onError));
}

}  // namespace zt::platform::state
