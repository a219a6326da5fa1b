#pragma once
// Providers name the values of a state container; each value is made lazily, once per
// container, on first use. Declare them as globals:
//
//   inline const Provider<HttpClientCollection> httpProvider{
//       [](Ref& ref) { return HttpClientCollection(ref.read(settingsProvider)); }};
//   inline const FixedProvider<DeviceInfoResult> deviceRawInfoProvider{
//       "deviceRawInfoProvider not initialized"};
//   inline const NotifierProvider<ServerService> serverProvider{
//       [](Ref& ref) { return std::make_unique<ServerService>(ref); },
//       [](Ref& ref, const ServerState& previous, const ServerState& next) { ... }};  // hook
//   inline const NotifierProvider<IsolateController> parentIsolateProvider{
//       NotInitialized{"Not initialized"}};
//   inline const ViewProvider<DeviceInfoResult> deviceInfoProvider{[](ViewRef& ref) {
//       auto [type, model] = ref.watch(settingsProvider, [](const SettingsState& s) {
//         return std::pair(s.deviceType, s.deviceModel); });
//       const DeviceInfoResult& raw = ref.watch(deviceRawInfoProvider);
//       return DeviceInfoResult{...};
//   }};
//
// Provider: a plain value. FixedProvider: a value the container must be given (an override);
// reading it without one throws ProviderNotInitializedError with the declared text.
// NotifierProvider: a Notifier subclass; its optional change hook runs on the home loop after
// every change of the state. ViewProvider: a value computed from the providers it watches,
// recomputed when one of them (or the watched selection of one) changes; its watchers and
// hook hear of it only when the computed value differs. While a recomputation fails, reading
// the view (or a view built on it) rethrows that error; snapshots and watchers keep the last
// value, and the next change of a watched provider tries again.
//
// Overrides replace how a provider's value is made in one container:
//   Container container(core, {deviceRawInfoProvider.overrideWithValue(info),
//                               parentIsolateProvider.overrideWith([&](Ref& ref) { ... })});

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/state/state_fwd.h"

namespace zt::platform::state {

class ProviderNotInitializedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Declares a provider that has no value of its own: reading it without an override throws
// ProviderNotInitializedError with this text.
struct NotInitialized {
  std::string message;
};

// Providers are identified by their address, so they are neither copied nor moved.
class ProviderBase {
 public:
  ProviderBase() = default;
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;

 protected:
  ~ProviderBase() = default;
};

namespace detail {

class OverrideBase {
 public:
  virtual ~OverrideBase() = default;
};

template <typename Factory>
class FactoryOverride : public OverrideBase {
 public:
  explicit FactoryOverride(Factory f) : factory(std::move(f)) {}
  Factory factory;
};

template <typename R>
std::function<R(Ref&)> throwingFactory(std::string message) {
  return [message = std::move(message)](Ref&) -> R { throw ProviderNotInitializedError(message); };
}

}  // namespace detail

class Override {
 public:
  const ProviderBase* provider() const { return _provider; }
  const detail::OverrideBase* value() const { return _value.get(); }

 private:
  template <typename>
  friend class Provider;
  template <typename>
  friend class NotifierProvider;

  Override(const ProviderBase* provider, std::shared_ptr<const detail::OverrideBase> value)
      : _provider(provider), _value(std::move(value)) {}

  const ProviderBase* _provider;
  std::shared_ptr<const detail::OverrideBase> _value;
};

template <typename T>
class Provider : public ProviderBase {
 public:
  using Value = T;
  using Factory = std::function<T(Ref&)>;

  explicit Provider(Factory factory) : _factory(std::move(factory)) {}
  explicit Provider(NotInitialized unset)
      : _factory(detail::throwingFactory<T>(std::move(unset.message))) {}

  Override overrideWith(Factory factory) const {
    return Override(this, std::make_shared<detail::FactoryOverride<Factory>>(std::move(factory)));
  }
  Override overrideWithValue(T value) const {
    return overrideWith([value = std::move(value)](Ref&) { return value; });
  }

  const Factory& factory() const { return _factory; }

 private:
  Factory _factory;
};

template <typename T>
class FixedProvider : public Provider<T> {
 public:
  explicit FixedProvider(std::string notInitializedMessage)
      : Provider<T>(NotInitialized{std::move(notInitializedMessage)}) {}
};

template <typename N>
class NotifierProvider : public ProviderBase {
 public:
  using Notifier = N;
  using State = typename N::State;
  using Factory = std::function<std::unique_ptr<N>(Ref&)>;
  using OnChanged = std::function<void(Ref&, const State& previous, const State& next)>;

  explicit NotifierProvider(Factory factory, OnChanged onChanged = {})
      : _factory(std::move(factory)), _onChanged(std::move(onChanged)) {}
  explicit NotifierProvider(NotInitialized unset, OnChanged onChanged = {})
      : _factory(detail::throwingFactory<std::unique_ptr<N>>(std::move(unset.message))),
        _onChanged(std::move(onChanged)) {}

  Override overrideWith(Factory factory) const {
    return Override(this, std::make_shared<detail::FactoryOverride<Factory>>(std::move(factory)));
  }

  const Factory& factory() const { return _factory; }
  const OnChanged& onChanged() const { return _onChanged; }

 private:
  Factory _factory;
  OnChanged _onChanged;
};

template <typename T>
class ViewProvider : public ProviderBase {
 public:
  using State = T;
  using Compute = std::function<T(ViewRef&)>;
  using OnChanged = std::function<void(Ref&, const T& previous, const T& next)>;

  explicit ViewProvider(Compute compute, OnChanged onChanged = {})
      : _compute(std::move(compute)), _onChanged(std::move(onChanged)) {}

  const Compute& compute() const { return _compute; }
  const OnChanged& onChanged() const { return _onChanged; }

 private:
  Compute _compute;
  OnChanged _onChanged;
};

}  // namespace zt::platform::state
