/*
 * Sends small actions through a Container and its notifiers, and checks the state left behind, the
 * answer handed back and where errors end up. An action's reduce() copies the state, changes the
 * copy and returns it, alone or paired with an answer; the dispatch then stores the state, at once
 * for a plain function or after the last suspension for a coroutine. Global actions own no state
 * and work by dispatching others. The tests drive the coroutine dispatches by calling
 * runUntilComplete() on the fixture's loop.
 */
#include "platform/state/action.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/state/container.h"
#include "test_services.h"

namespace zt::platform::state {
namespace {

using namespace std::chrono_literals;
using testing::AddAction;
using testing::AddAfterGateAction;
using testing::counterProvider;
using testing::CounterService;
using testing::CounterState;
using testing::secondCounterProvider;

// Sets the label and answers the count it found.
class RelabelAction : public Action<CounterService> {
 public:
  explicit RelabelAction(std::string label) : _label(std::move(label)) {}
  std::pair<CounterState, int> reduce() {
    CounterState next = state();
    next.label = _label;
    // Since next is a copy, state() still gives the old state here, so the answer is the count
    // from before this action is stored.
    return {next, state().count};
  }

 private:
  std::string _label;
};

class SlowRelabelAction : public Action<CounterService> {
 public:
  explicit SlowRelabelAction(std::string label) : _label(std::move(label)) {}
  asio::awaitable<std::pair<CounterState, std::string>> reduce() {
    co_await sleepFor(1ms);
    // Read after the sleep, so a change made by another action in the meantime is carried along
    // and not overwritten.
    CounterState next = state();
    // Saved before the next line overwrites it, because the answer is the label that was there
    // before.
    std::string previous = next.label;
    next.label = _label;
    co_return std::pair(next, previous);
  }

 private:
  std::string _label;
};

// Works only through further actions, on two notifiers.
class AddToBothAction : public GlobalAction {
 public:
  explicit AddToBothAction(int amount) : _amount(amount) {}
  int reduce() {
    ref().dispatch(counterProvider, AddAction(_amount));
    ref().dispatch(secondCounterProvider, AddAction(_amount * 10));
    // Both dispatches above are synchronous, so their results can be read already: from zero, an
    // amount of 1 gives 1 + 10 = 11.
    return ref().read(counterProvider).count + ref().read(secondCounterProvider).count;
  }

 private:
  int _amount;
};

class SlowAddToBothAction : public GlobalAction {
 public:
  asio::awaitable<std::string> reduce() {
    // Awaited before the second dispatch, so the relabels run one after the other. This answer is
    // dropped; the one from the second counter is what the action returns.
    co_await ref().dispatchAsync(counterProvider, SlowRelabelAction("first"));
    std::string before =
        co_await ref().dispatchAsync(secondCounterProvider, SlowRelabelAction("second"));
    emitMessage("relabelled both");
    co_return before;
  }
};

class FailingAction : public Action<CounterService> {
 public:
  asio::awaitable<CounterState> reduce() {
    // Suspends once before throwing, so the error comes out of a coroutine that the loop has
    // resumed.
    co_await sleepFor(1ms);
    throw std::runtime_error("reduce failed");
  }
};

class ActionTest : public ::testing::Test {
 protected:
  // Declared before the container, which is built on it: members are destroyed in reverse order,
  // so the loop outlives the container.
  EventLoop loop;
  Container container{loop};
  // The container keeps one notifier per provider, so this is the same object that
  // container.dispatch(counterProvider, ...) changes.
  CounterService& counter() { return container.notifier(counterProvider); }
};

TEST_F(ActionTest, SyncActionsReplaceTheStateAndAnswerTheirResult) {
  // One action goes through the container and one straight to the notifier; both land on the same
  // state, 0 + 2 + 3 = 5.
  container.dispatch(counterProvider, AddAction(2));
  counter().dispatch(AddAction(3));
  EXPECT_EQ(container.read(counterProvider).count, 5);

  // The first half of the pair from reduce() becomes the state and the second half becomes the
  // return value.
  int found = container.dispatch(counterProvider, RelabelAction("five"));
  EXPECT_EQ(found, 5);
  EXPECT_EQ(counter().state(), (CounterState{5, "five"}));
}

TEST_F(ActionTest, CoroutineActionsReplaceTheStateWhenTheyReturn) {
  std::string previous =
      loop.runUntilComplete(container.dispatchAsync(counterProvider, SlowRelabelAction("new")));
  EXPECT_EQ(previous, "");
  EXPECT_EQ(counter().state().label, "new");
  // dispatchAsync takes synchronous actions too.
  loop.runUntilComplete(counter().dispatchAsync(AddAction(4)));
  EXPECT_EQ(counter().state(), (CounterState{4, "new"}));
}

TEST_F(ActionTest, GlobalActionsDispatchFurtherActionsAndAnswer) {
  // Leaves the counts at 1 and 10, which the state checks further down rely on.
  EXPECT_EQ(container.dispatch(AddToBothAction(1)), 11);

  struct Recorder : ContainerObserver {
    std::vector<std::string> messages;
    void onTraceMessage(const std::type_info& action, const std::string& message) override {
      EXPECT_EQ(action, typeid(SlowAddToBothAction));
      messages.push_back(message);
    }
  } recorder;
  // The container outlives this local observer and is given its address, so the observer has to be
  // detached before the test body ends.
  container.setObserver(&recorder);
  EXPECT_EQ(loop.runUntilComplete(container.dispatchAsync(SlowAddToBothAction())), "");
  EXPECT_EQ(container.read(counterProvider), (CounterState{1, "first"}));
  EXPECT_EQ(container.read(secondCounterProvider), (CounterState{10, "second"}));
  EXPECT_EQ(recorder.messages, std::vector<std::string>{"relabelled both"});

  // Without an observer a trace message goes nowhere.
  container.setObserver(nullptr);
  EXPECT_NO_THROW(loop.runUntilComplete(container.dispatchAsync(SlowAddToBothAction())));
}

struct ReleaseCase {
  std::string name;
  bool releaseFirstActionFirst;

  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes.
  friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class OverlappingActionsTest : public ActionTest,
                               public ::testing::WithParamInterface<ReleaseCase> {};

// Each action must add to the state as it stands when its own gate opens. Had both worked from the
// 0 they started with, the later one would leave 1 or 10 instead of 11.
TEST_P(OverlappingActionsTest, TwoWaitingActionsOnOneNotifierBothLand) {
  CancelSource firstGate;
  CancelSource secondGate;
  int finished = 0;
  // The lambda object holds the captures its coroutine uses. It is a temporary that lives to the
  // end of this full expression, by which time runUntilComplete() has returned.
  loop.runUntilComplete([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // The spawned coroutines use this lambda's reference captures after the spawn returns, so the
    // enclosing frame has to stay alive until both have finished. The amount and the gate are
    // parameters and live in each coroutine's own frame.
    auto run = [&](int amount, CancelToken gate) -> asio::awaitable<void> {
      co_await container.dispatchAsync(counterProvider, AddAfterGateAction(amount, gate));
      ++finished;
    };
    asio::co_spawn(executor, run(1, firstGate.token()), asio::detached);
    asio::co_spawn(executor, run(10, secondGate.token()), asio::detached);
    co_await sleepFor(1ms);
    // Both now wait on their gates, each past the point where it could have read the state.
    EXPECT_EQ(counter().state().count, 0);
    CancelSource& early = GetParam().releaseFirstActionFirst ? firstGate : secondGate;
    CancelSource& late = GetParam().releaseFirstActionFirst ? secondGate : firstGate;
    // Cancelling is what opens a gate: the wait() inside AddAfterGateAction ends and the action
    // goes on to add its amount.
    early.cancel();
    co_await sleepFor(1ms);
    EXPECT_EQ(finished, 1);
    late.cancel();
    // Gives up after 100 sleeps, so an action that never lands fails the checks below instead of
    // hanging the test.
    for (int i = 0; i < 100 && finished < 2; ++i) co_await sleepFor(1ms);
  }());
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(counter().state().count, 11);
}

INSTANTIATE_TEST_SUITE_P(Orders, OverlappingActionsTest,
                         ::testing::Values(ReleaseCase{"FirstFinishesFirst", true},
                                           ReleaseCase{"SecondFinishesFirst", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ActionTest, DetachedActionErrorsReachTheirHandler) {
  std::vector<std::string> containerErrors;
  container.setErrorHandler([&](std::exception_ptr e) {
    // An exception_ptr gives no direct access to its exception, so it is rethrown and caught to
    // get the text.
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      containerErrors.push_back(error.what());
    }
  });
  bool ownHandlerCalled = false;
  loop.runUntilComplete([&]() -> asio::awaitable<void> {
    // This error goes to the container's handler. The next dispatch brings its own handler, so its
    // error must not show up in containerErrors too.
    container.dispatchDetached(counterProvider, FailingAction());
    counter().dispatchDetached(FailingAction(),
                               [&](std::exception_ptr) { ownHandlerCalled = true; });
    // A synchronous action starts at once, before the caller goes on.
    container.dispatchDetached(counterProvider, AddAction(1));
    EXPECT_EQ(counter().state().count, 1);
    // Leaves time for both failing actions to wake from their 1ms sleep and for the handlers to
    // run.
    co_await sleepFor(10ms);
  }());
  EXPECT_EQ(containerErrors, std::vector<std::string>{"reduce failed"});
  EXPECT_TRUE(ownHandlerCalled);
  // Still the 1 from AddAction: an action that throws leaves the state alone.
  EXPECT_EQ(counter().state().count, 1);
}

TEST_F(ActionTest, ActionOnANotifierOfAnotherTypeIsRefused) {
  auto& other = container.notifier(testing::otherCounterProvider);
  // Same state type, other service: the action must not treat it as its own.
  Notifier<CounterState>& asBase = other;
  // Through the base reference this compiles, because both services share the state type, so the
  // mismatch has to be caught at run time.
  EXPECT_THROW(asBase.dispatch(AddAction(1)), std::logic_error);
  EXPECT_EQ(other.state().count, 0);
}

}  // namespace
}  // namespace zt::platform::state
