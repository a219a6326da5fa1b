#pragma once
// The state container: the values of the providers (made lazily, once per container), built on
// its home loop (the core loop, or a worker's loop) with overrides of fixed values.
//
// Home loop (or before the loop runs): read(), notifier(), dispatch*(), watch().
// Any thread: snapshot() of a created notifier or view, read() of a created plain value,
// watch() with a callback target, submit() (an action posted to the home loop, its result as
// a future), dispatchDetached().
//
//   Container container(coreLoop, {deviceRawInfoProvider.overrideWithValue(info)});
//   const ServerState& server = container.read(serverProvider);
//   co_await container.dispatchAsync(nearbyDevicesProvider, RegisterDeviceAction(device));
//   Subscription s = container.watch(serverProvider,
//       [](const ServerState& s) { return s.port; },       // selector
//       [](const int& port) { ... },                       // only when the port changes
//       qtTarget);                                         // delivered there
//
// Watch callbacks without a target run inline on the home loop right after the change.
// The container must outlive the work it runs: shut its loop down first
// (EventLoop::shutdown), then destroy the container.

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/async/callback_target.h"
#include "platform/async/event_loop.h"
#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/state_cell.h"
#include "platform/state/state_fwd.h"
#include "platform/state/subscription.h"

namespace zt::platform::state {

// Sees what actions report about their runs. The system installs none.
class ContainerObserver {
 public:
  virtual ~ContainerObserver() = default;
  virtual void onTraceMessage(const std::type_info& action, const std::string& message) = 0;
};

template <typename P>
concept HasState = requires {
  typename P::State;
};
// A notifier or a view: something with a state that can change.
template <typename P>
concept StatefulProvider = std::is_base_of_v<ProviderBase, P> && HasState<P>;

template <typename F, typename S>
concept StateCallback = std::invocable<F&, const S&>;
template <typename F, typename S>
concept Selector =
    std::invocable<F&, const S&> && !std::is_void_v<std::invoke_result_t<F&, const S&>>;
template <typename Select, typename S>
using SelectionOf = std::decay_t<std::invoke_result_t<Select&, const S&>>;
template <typename Select, typename S>
using SelectionRef = const SelectionOf<Select, S>&;
template <typename F, typename Select, typename S>
concept SelectionCallback = std::invocable<F&, SelectionRef<Select, S>>;

template <typename P>
inline constexpr bool kIsView = false;
template <typename T>
inline constexpr bool kIsView<ViewProvider<T>> = true;

namespace detail {

class EntryBase {
 public:
  virtual ~EntryBase() = default;
  // Views: rethrows their own failure or that of a view they are built on.
  virtual void rethrowFailure() const {}
};

template <typename T>
class ValueEntry : public EntryBase {
 public:
  explicit ValueEntry(T v) : value(std::move(v)) {}
  T value;
};

template <typename N>
class NotifierEntry : public EntryBase {
 public:
  explicit NotifierEntry(std::unique_ptr<N> n) : notifier(std::move(n)) {}
  ~NotifierEntry() override { hook.reset(); }
  std::unique_ptr<N> notifier;
  Subscription hook;
};

template <typename T>
class ViewEntry;

}  // namespace detail

class Container {
 public:
  explicit Container(EventLoop& home, std::vector<Override> overrides = {});
  // Destroys the values newest first, so a service goes before the ones it was made from.
  ~Container();

  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  EventLoop& home() const { return _home; }
  // True where home-loop calls are allowed: on the loop, or while no thread runs it.
  bool onHomeLoop() const { return _home.isCurrent() || !_home.isRunning(); }

  void setObserver(ContainerObserver* observer) { _observer = observer; }
  ContainerObserver* observer() const { return _observer; }
  // Receives errors of detached actions that have no handler of their own; without one they
  // are written to standard error.
  void setErrorHandler(ErrorHandler handler) { _errorHandler = std::move(handler); }

  // ----- reading

  template <typename T>
  T& read(const Provider<T>& provider);
  template <typename N>
  const typename N::State& read(const NotifierProvider<N>& provider) {
    return notifier(provider).state();
  }
  template <typename T>
  const T& read(const ViewProvider<T>& provider);

  template <typename N>
  N& notifier(const NotifierProvider<N>& provider);

  // Any thread. Off the home loop the provider must have been created already.
  template <StatefulProvider P>
  std::shared_ptr<const typename P::State> snapshot(const P& provider) {
    return cellFor(provider)->snapshot();
  }

  // ----- watching

  template <StatefulProvider P, StateCallback<typename P::State> F>
  Subscription watch(const P& provider, F callback) {
    return watchAll(provider, std::move(callback), std::nullopt);
  }
  template <StatefulProvider P, StateCallback<typename P::State> F>
  Subscription watch(const P& provider, F callback, CallbackTarget target) {
    return watchAll(provider, std::move(callback), std::move(target));
  }
  template <StatefulProvider P, Selector<typename P::State> Select,
            SelectionCallback<Select, typename P::State> F>
  Subscription watch(const P& provider, Select selector, F callback) {
    return watchSelected(provider, std::move(selector), std::move(callback), std::nullopt);
  }
  template <StatefulProvider P, Selector<typename P::State> Select,
            SelectionCallback<Select, typename P::State> F>
  Subscription watch(const P& provider, Select selector, F callback, CallbackTarget target) {
    return watchSelected(provider, std::move(selector), std::move(callback), std::move(target));
  }

  // ----- dispatching

  template <typename N, detail::NotifierAction A>
  auto dispatch(const NotifierProvider<N>& provider, A action) {
    return detail::runSync(notifierFor<A>(provider), this, action);
  }
  template <typename N, detail::NotifierAction A>
  asio::awaitable<detail::NotifierResult<A>> dispatchAsync(const NotifierProvider<N>& provider,
                                                           A action) {
    co_return co_await detail::runAsync(notifierFor<A>(provider), this, std::move(action));
  }
  template <typename N, detail::NotifierAction A>
  void dispatchDetached(const NotifierProvider<N>& provider, A action, ErrorHandler onError = {}) {
    spawnDetached(detail::discardResult(dispatchAsync(provider, std::move(action))),
                  std::move(onError));
  }
  // Any thread: runs the action on the home loop; the result (or error) comes as a future.
  template <typename N, detail::NotifierAction A>
  std::future<detail::NotifierResult<A>> submit(const NotifierProvider<N>& provider, A action) {
    return _home.spawn([this, &provider, action = std::move(action)]() mutable {
      return dispatchAsync(provider, std::move(action));
    });
  }

  template <detail::GlobalActionType A>
  detail::GlobalResult<A> dispatch(A action) {
    requireHome("dispatch");
    return detail::runGlobalSync(this, action);
  }
  template <detail::GlobalActionType A>
  asio::awaitable<detail::GlobalResult<A>> dispatchAsync(A action) {
    requireHome("dispatchAsync");
    co_return co_await detail::runGlobalAsync(this, std::move(action));
  }
  template <detail::GlobalActionType A>
  void dispatchDetached(A action, ErrorHandler onError = {}) {
    spawnDetached(detail::discardResult(dispatchAsync(std::move(action))), std::move(onError));
  }
  template <detail::GlobalActionType A>
  std::future<detail::GlobalResult<A>> submit(A action) {
    return _home.spawn(
        [this, action = std::move(action)]() mutable { return dispatchAsync(std::move(action)); });
  }

  // Starts work on the home loop without waiting (inline when called there). Any thread.
  void spawnDetached(asio::awaitable<void> work, ErrorHandler onError = {});
  void reportError(std::exception_ptr error, const ErrorHandler& onError) const;

 private:
  template <typename T>
  friend class detail::ViewEntry;
  friend class ViewRef;

  void requireHome(const char* operation) const;
  detail::EntryBase* find(const ProviderBase* provider) const;
  void insert(const ProviderBase* provider, std::unique_ptr<detail::EntryBase> entry);
  const detail::OverrideBase* overrideFor(const ProviderBase* provider) const;

  // Marks a provider as being created, to catch one that needs itself.
  class CreationGuard {
   public:
    CreationGuard(Container& container, const ProviderBase* provider);
    ~CreationGuard();
    CreationGuard(const CreationGuard&) = delete;
    CreationGuard& operator=(const CreationGuard&) = delete;

   private:
    Container& _container;
  };

  // The entry of provider, made by make() on first use.
  template <typename Entry, typename Make>
  Entry& entry(const ProviderBase& provider, Make make) {
    requireHome("read");
    if (auto* found = find(&provider)) return static_cast<Entry&>(*found);
    CreationGuard guard(*this, &provider);
    std::unique_ptr<Entry> made = make();
    Entry& result = *made;
    insert(&provider, std::move(made));
    return result;
  }

  template <typename Entry>
  Entry* created(const ProviderBase& provider) const {
    return static_cast<Entry*>(find(&provider));
  }

  template <typename Factory, typename P>
  const Factory& factoryOf(const P& provider) const;
  // The provider's change hook as a watcher of cell.
  template <typename S, typename OnChanged>
  Subscription hookUp(const std::shared_ptr<detail::StateCell<S>>& cell,
                      const OnChanged& onChanged);
  template <typename T>
  detail::ViewEntry<T>& viewEntry(const ViewProvider<T>& provider);

  template <typename A, typename N>
  typename A::NotifierType& notifierFor(const NotifierProvider<N>& provider) {
    static_assert(std::is_base_of_v<typename A::NotifierType, N>,
                  "the action belongs to another notifier");
    return notifier(provider);
  }

  template <typename N>
  std::shared_ptr<detail::StateCell<typename N::State>> cellFor(const NotifierProvider<N>& p);
  template <typename T>
  std::shared_ptr<detail::StateCell<T>> cellFor(const ViewProvider<T>& provider);

  template <StatefulProvider P, typename F>
  Subscription watchAll(const P& provider, F callback, std::optional<CallbackTarget> target) {
    using S = typename P::State;
    using Ptr = std::shared_ptr<const S>;
    auto watcher = std::make_shared<detail::SelectWatcher<S, Ptr>>(
        [](const Ptr& value) { return value; },
        [callback = std::move(callback)](const Ptr& value) mutable { callback(*value); },
        std::move(target));
    return subscribe(provider, std::move(watcher));
  }

  template <StatefulProvider P, typename Select, typename F>
  Subscription watchSelected(const P& provider, Select selector, F callback,
                             std::optional<CallbackTarget> target) {
    using S = typename P::State;
    using Selection = std::decay_t<std::invoke_result_t<Select&, const S&>>;
    static_assert(std::equality_comparable<Selection>, "a selection needs operator==");
    auto watcher = std::make_shared<detail::SelectWatcher<S, Selection>>(
        [selector = std::move(selector)](const std::shared_ptr<const S>& value) mutable {
          return selector(*value);
        },
        [callback = std::move(callback)](const Selection& value) mutable { callback(value); },
        std::move(target));
    return subscribe(provider, std::move(watcher));
  }

  // Off the home loop a provider not made yet is made, and watched, on the home loop.
  template <StatefulProvider P>
  Subscription subscribe(const P& provider,
                         std::shared_ptr<detail::Watcher<typename P::State>> watcher) {
    if (onHomeLoop()) return cellFor(provider)->subscribe(std::move(watcher));
    if (find(&provider)) return cellFor(provider)->subscribe(std::move(watcher));
    struct Pending {
      std::mutex mutex;
      bool cancelled = false;
      Subscription subscription;
    };
    auto pending = std::make_shared<Pending>();
    _home.post([this, &provider, pending, watcher = std::move(watcher)]() mutable {
      Subscription made;
      try {
        made = cellFor(provider)->subscribe(std::move(watcher));
      } catch (...) {
        // The provider could not be made (an unset fixed value): nothing to watch.
        reportError(std::current_exception(), {});
        return;
      }
      std::lock_guard lock(pending->mutex);
      if (!pending->cancelled) pending->subscription = std::move(made);
    });
    return Subscription([pending] {
      Subscription dropped;
      std::lock_guard lock(pending->mutex);
      pending->cancelled = true;
      dropped = std::move(pending->subscription);
    });
  }

  EventLoop& _home;
  std::unordered_map<const ProviderBase*, Override> _overrides;
  mutable std::mutex _entriesMutex;
  std::unordered_map<const ProviderBase*, std::unique_ptr<detail::EntryBase>> _entries;
  std::vector<const ProviderBase*> _order;
  std::vector<const ProviderBase*> _creating;
  ContainerObserver* _observer = nullptr;
  ErrorHandler _errorHandler;
};

// What a view's compute function gets: watch() makes the view depend on a provider (or on a
// selection of it), read() does not.
class ViewRef {
 public:
  template <typename N>
  const typename N::State& watch(const NotifierProvider<N>& provider) {
    return depend(provider);
  }
  template <typename T>
  const T& watch(const ViewProvider<T>& provider) {
    upstream(provider);
    return depend(provider);
  }
  // A plain value never changes: watching it is reading it.
  template <typename T>
  T& watch(const Provider<T>& provider) {
    return _container.read(provider);
  }
  template <StatefulProvider P, Selector<typename P::State> Select>
  auto watch(const P& provider, Select selector) {
    using S = typename P::State;
    using Selection = std::decay_t<std::invoke_result_t<Select&, const S&>>;
    static_assert(std::equality_comparable<Selection>, "a selection needs operator==");
    if constexpr (kIsView<P>) upstream(provider);
    auto cell = _container.cellFor(provider);
    auto watcher = std::make_shared<detail::SelectWatcher<S, Selection>>(
        [selector](const std::shared_ptr<const S>& value) mutable { return selector(*value); },
        [invalidate = _invalidate](const Selection&) { invalidate(); }, std::nullopt);
    _dependencies.push_back(cell->subscribe(watcher));
    return selector(cell->current());
  }

  template <typename P>
  decltype(auto) read(const P& provider) {
    return _container.read(provider);
  }
  template <typename N>
  N& notifier(const NotifierProvider<N>& provider) {
    return _container.notifier(provider);
  }
  Container& container() { return _container; }

 private:
  template <typename T>
  friend class detail::ViewEntry;

  ViewRef(Container& container, std::vector<Subscription>& dependencies,
          std::vector<const detail::EntryBase*>& upstreamViews, std::function<void()> invalidate)
      : _container(container),
        _dependencies(dependencies),
        _upstreamViews(upstreamViews),
        _invalidate(std::move(invalidate)) {}

  // A view built on a failed view fails with it.
  template <typename T>
  void upstream(const ViewProvider<T>& provider) {
    _container.read(provider);
    _upstreamViews.push_back(_container.created<detail::ViewEntry<T>>(provider));
  }

  template <StatefulProvider P>
  const typename P::State& depend(const P& provider) {
    using S = typename P::State;
    using Ptr = std::shared_ptr<const S>;
    auto cell = _container.cellFor(provider);
    auto watcher = std::make_shared<detail::SelectWatcher<S, Ptr>>(
        [](const Ptr& value) { return value; },
        [invalidate = _invalidate](const Ptr&) { invalidate(); }, std::nullopt);
    _dependencies.push_back(cell->subscribe(watcher));
    return cell->current();
  }

  Container& _container;
  std::vector<Subscription>& _dependencies;
  std::vector<const detail::EntryBase*>& _upstreamViews;
  std::function<void()> _invalidate;
};

namespace detail {

template <typename T>
class ViewEntry : public EntryBase {
 public:
  ViewEntry(Container& container, const ViewProvider<T>& provider)
      : _container(container), _provider(provider) {
    std::vector<Subscription> dependencies;
    ViewRef ref(_container, dependencies, _upstreamViews, [this] { recompute(); });
    // The first computation's failure is the reader's: the view is not created.
    T value = _provider.compute()(ref);
    cell = std::make_shared<StateCell<T>>(std::move(value));
    _dependencies = std::move(dependencies);
  }
  ~ViewEntry() override {
    hook.reset();
    _dependencies.clear();
  }

  void rethrowFailure() const override {
    if (_failure) std::rethrow_exception(_failure);
    for (const EntryBase* view : _upstreamViews) view->rethrowFailure();
  }

  std::shared_ptr<StateCell<T>> cell;
  Subscription hook;

 private:
  void recompute() {
    if (_computing) {
      _dirty = true;
      return;
    }
    do {
      _dirty = false;
      _computing = true;
      std::vector<Subscription> dependencies;
      _upstreamViews.clear();
      ViewRef ref(_container, dependencies, _upstreamViews, [this] { recompute(); });
      std::optional<T> value;
      try {
        value.emplace(_provider.compute()(ref));
        _failure = nullptr;
      } catch (...) {
        // Kept until a watched provider changes again; reading the view rethrows it.
        _failure = std::current_exception();
      }
      _computing = false;
      _dependencies = std::move(dependencies);
      if (value) cell->set(std::move(*value));
    } while (_dirty);
  }

  Container& _container;
  const ViewProvider<T>& _provider;
  std::vector<Subscription> _dependencies;
  std::vector<const EntryBase*> _upstreamViews;
  std::exception_ptr _failure;
  bool _computing = false;
  bool _dirty = false;
};

}  // namespace detail

template <typename Factory, typename P>
const Factory& Container::factoryOf(const P& provider) const {
  const auto* o = dynamic_cast<const detail::FactoryOverride<Factory>*>(overrideFor(&provider));
  return o ? o->factory : provider.factory();
}

template <typename T>
T& Container::read(const Provider<T>& provider) {
  using Entry = detail::ValueEntry<T>;
  if (!onHomeLoop()) {
    if (auto* e = created<Entry>(provider)) return e->value;
    throw std::logic_error("a provider was read off its home loop before it was created");
  }
  auto make = [&] {
    const auto& factory = factoryOf<typename Provider<T>::Factory>(provider);
    return std::make_unique<Entry>(factory(*this));
  };
  return entry<Entry>(provider, make).value;
}

template <typename N>
N& Container::notifier(const NotifierProvider<N>& provider) {
  using Entry = detail::NotifierEntry<N>;
  auto make = [&] {
    std::unique_ptr<N> made = factoryOf<typename NotifierProvider<N>::Factory>(provider)(*this);
    if (!made) throw std::logic_error("a notifier factory returned nothing");
    detail::NotifierAccess::attach(*made, this);
    auto e = std::make_unique<Entry>(std::move(made));
    e->hook = hookUp(detail::NotifierAccess::cell(*e->notifier), provider.onChanged());
    return e;
  };
  return *entry<Entry>(provider, make).notifier;
}

template <typename S, typename OnChanged>
Subscription Container::hookUp(const std::shared_ptr<detail::StateCell<S>>& cell,
                               const OnChanged& onChanged) {
  if (!onChanged) return {};
  return cell->subscribe(std::make_shared<detail::ChangeWatcher<S>>(
      [this, onChanged](const S& previous, const S& next) { onChanged(*this, previous, next); }));
}

template <typename T>
detail::ViewEntry<T>& Container::viewEntry(const ViewProvider<T>& provider) {
  using Entry = detail::ViewEntry<T>;
  auto make = [&] {
    auto e = std::make_unique<Entry>(*this, provider);
    e->hook = hookUp(e->cell, provider.onChanged());
    return e;
  };
  return entry<Entry>(provider, make);
}

template <typename T>
const T& Container::read(const ViewProvider<T>& provider) {
  auto& e = viewEntry(provider);
  e.rethrowFailure();
  return e.cell->current();
}

template <typename N>
std::shared_ptr<detail::StateCell<typename N::State>> Container::cellFor(
    const NotifierProvider<N>& provider) {
  if (onHomeLoop()) return detail::NotifierAccess::cell(notifier(provider));
  if (auto* e = created<detail::NotifierEntry<N>>(provider))
    return detail::NotifierAccess::cell(*e->notifier);
  throw std::logic_error("a notifier was read off its home loop before it was created");
}

template <typename T>
std::shared_ptr<detail::StateCell<T>> Container::cellFor(const ViewProvider<T>& provider) {
  if (onHomeLoop()) return viewEntry(provider).cell;
  if (auto* e = created<detail::ViewEntry<T>>(provider)) return e->cell;
  throw std::logic_error("a view was read off its home loop before it was created");
}

}  // namespace zt::platform::state
