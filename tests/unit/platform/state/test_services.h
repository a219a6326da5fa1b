#pragma once
// Small services and providers shared by the state tests.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/sleep.h"
#include "platform/state/container.h"

namespace zt::platform::state::testing {

struct CounterState {
  int count = 0;
  std::string label;
  bool operator==(const CounterState&) const = default;
};

class CounterService : public Notifier<CounterState> {
 public:
  CounterService() = default;
  explicit CounterService(CounterState initial) : Notifier(std::move(initial)) {}
  using Notifier::setState;
};

// Same state, another service: actions of one must not run on the other.
class OtherCounterService : public Notifier<CounterState> {
 public:
  using Notifier::setState;
};

inline const NotifierProvider<CounterService> counterProvider{
    [](Ref&) { return std::make_unique<CounterService>(); }};
inline const NotifierProvider<CounterService> secondCounterProvider{
    [](Ref&) { return std::make_unique<CounterService>(); }};
inline const NotifierProvider<OtherCounterService> otherCounterProvider{
    [](Ref&) { return std::make_unique<OtherCounterService>(); }};

class AddAction : public Action<CounterService> {
 public:
  explicit AddAction(int amount) : _amount(amount) {}
  CounterState reduce() {
    CounterState next = state();
    next.count += _amount;
    return next;
  }

 private:
  int _amount;
};

// Waits for a gate, then adds: the state is read after the wait.
class AddAfterGateAction : public Action<CounterService> {
 public:
  AddAfterGateAction(int amount, CancelToken gate) : _amount(amount), _gate(std::move(gate)) {}
  asio::awaitable<CounterState> reduce() {
    co_await _gate.wait();
    CounterState next = state();
    next.count += _amount;
    co_return next;
  }

 private:
  int _amount;
  CancelToken _gate;
};

}  // namespace zt::platform::state::testing
