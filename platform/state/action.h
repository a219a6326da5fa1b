#pragma once
// Actions: small classes named after what they do whose reduce() computes a new state.
//
//   class RegisterDeviceAction : public Action<NearbyDevicesService> {   // on one notifier
//   public:
//     explicit RegisterDeviceAction(Device device) : _device(std::move(device)) {}
//     asio::awaitable<NearbyDevicesState> reduce() {
//       co_await ref().dispatchAsync(favoritesProvider, UpdateFavoriteAction(favorite));
//       NearbyDevicesState next = state();        // re-read after every co_await
//       ...
//       co_return next;
//     }
//   };
//
// reduce() returns one of S, std::pair<S, R>, asio::awaitable<S> or
// asio::awaitable<std::pair<S, R>> (S the notifier's state, R the result the dispatcher gets).
// The returned state replaces the notifier's state when reduce() returns, so an action that
// reads state() after its last co_await cannot lose an update made meanwhile.
//
// A GlobalAction belongs to no notifier: its reduce() returns void, R, asio::awaitable<void>
// or asio::awaitable<R>, and it works only by dispatching further actions.
//
// Actions holding members have a constructor (see ActionAccess::bind for why).
//
// Inside reduce(): ref() is the container (read providers, dispatch more actions),
// notifier() the notifier it runs on, emitMessage() attaches a trace message for the
// container's observer (none by default, so nothing is shown or logged).

#include <boost/asio/awaitable.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/state/state_fwd.h"

namespace zt::platform::state {

namespace asio = boost::asio;

namespace detail {
struct ActionAccess;
}

class ActionBase {
 protected:
  ActionBase() = default;
  ActionBase(const ActionBase&) = default;
  ActionBase(ActionBase&&) = default;
  ActionBase& operator=(const ActionBase&) = default;
  ActionBase& operator=(ActionBase&&) = default;
  ~ActionBase() = default;

  // The container the action was dispatched in. Throws when there is none.
  Container& ref() const;
  // Hands a trace message to the container's observer, if one is installed.
  void emitMessage(const std::string& message) const;

 private:
  friend struct detail::ActionAccess;
  Container* _container = nullptr;
  const std::type_info* _type = nullptr;
};

template <typename N>
class Action : public ActionBase {
 public:
  using NotifierType = N;

 protected:
  N& notifier() const { return *_notifier; }
  // The notifier's state now; read it again after every co_await.
  decltype(auto) state() const { return _notifier->state(); }

 private:
  friend struct detail::ActionAccess;
  N* _notifier = nullptr;
};

class GlobalAction : public ActionBase {};

namespace detail {

struct ActionAccess {
  template <typename A>
  static void bind(A& action, Container* container) {
    static_assert(!std::is_aggregate_v<A> || std::is_trivially_destructible_v<A>,
                  "give the action a constructor: g++ 12 destroys the members of an aggregate "
                  "made inside a co_await expression twice");
    ActionBase& base = action;
    base._container = container;
    base._type = &typeid(A);
  }
  template <typename A, typename N>
  static void bind(A& action, Container* container, N* notifier) {
    bind(action, container);
    static_cast<Action<typename A::NotifierType>&>(action)._notifier = notifier;
  }
};

template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <typename A>
using ReduceOut = decltype(std::declval<A&>().reduce());

template <typename A>
inline constexpr bool kIsAsyncAction = AnAwaitable<ReduceOut<A>>;

template <typename A, bool = kIsAsyncAction<A>>
struct ReduceValueOf {
  using type = ReduceOut<A>;
};
template <typename A>
struct ReduceValueOf<A, true> {
  using type = typename AwaitableTraits<ReduceOut<A>>::value_type;
};
// What reduce() yields once awaited.
template <typename A>
using ReduceValue = typename ReduceValueOf<A>::type;

template <typename V, typename S>
struct NotifierResultOf {
  static_assert(IsPair<V>::value,
                "reduce() must return the notifier's state or std::pair<state, result>");
  static_assert(std::is_same_v<typename V::first_type, S>,
                "reduce() must return the notifier's state as the pair's first member");
  using type = typename V::second_type;
};
template <typename S>
struct NotifierResultOf<S, S> {
  using type = void;
};

template <typename A>
concept HasNotifierType = requires {
  typename A::NotifierType;
};
template <typename A>
concept NotifierAction =
    HasNotifierType<A> && std::is_base_of_v<Action<typename A::NotifierType>, A>;

template <typename A>
concept GlobalActionType = std::is_base_of_v<GlobalAction, A>;

// What the dispatcher of a notifier action gets back.
template <NotifierAction A>
using NotifierResult =
    typename NotifierResultOf<ReduceValue<A>, typename A::NotifierType::State>::type;

}  // namespace detail

}  // namespace zt::platform::state
