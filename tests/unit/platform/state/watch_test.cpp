/*
 * Checks when watch callbacks run, on which loop and with which values. A changed state goes to
 * the provider's change hook first and then to the watchers; a state equal to the old one goes to
 * neither. A watcher with a selector is told only when its selected value differs, and one that
 * names a loop gets its callback posted there instead of inline. In the fixture the test thread
 * makes the changes, so it calls drainUi() before looking at what ui received.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/state/container.h"
#include "test_services.h"

namespace zt::platform::state {
namespace {

using testing::counterProvider;
using testing::CounterService;
using testing::CounterState;

// The core loop is run by the test thread; the watcher's loop ("ui") by its own thread.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ui.start(); }
  // Ends the ui thread before the container and the loops are destroyed.
  void TearDown() override { ui.shutdown(); }

  // Everything posted to ui so far has been delivered.
  void drainUi() {
    std::promise<void> done;
    // Queued behind the callbacks posted earlier, so they have run by the time this one does.
    // Waiting for it also makes their writes visible to the test thread.
    ui.post([&] { done.set_value(); });
    done.get_future().wait();
  }

  CounterService& counter() { return container.notifier(counterProvider); }

  // Both loops are declared before the container, so they are destroyed after it.
  EventLoop core{"core"};
  EventLoop ui{"ui"};
  Container container{core};
};

TEST_F(WatchTest, SelectorWatchFiresOnlyWhenTheSelectionChangesOnTheWatchersLoop) {
  std::vector<int> seen;  // touched on ui only
  std::vector<bool> onUi;
  Subscription subscription = container.watch(
      counterProvider, [](const CounterState& s) { return s.count; },
      [&](const int& count) {
        seen.push_back(count);
        onUi.push_back(ui.isCurrent());
      },
      ui);

  counter().setState({0, "label only"});
  counter().setState({1, "label only"});
  counter().setState({1, "other label"});
  counter().setState({1, "other label"});
  counter().setState({2, "other label"});
  counter().setState({1, "back"});
  drainUi();

  // The counts set are 0, 1, 1, 1, 2, 1, starting from 0. Dropping each one equal to its
  // predecessor leaves 1, 2, 1.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(onUi, (std::vector<bool>{true, true, true}));
}

TEST_F(WatchTest, PlainWatchSeesEveryDifferentState) {
  std::vector<CounterState> seen;
  Subscription subscription = container.watch(
      counterProvider, [&](const CounterState& s) { seen.push_back(s); }, ui);
  counter().setState({1, "a"});
  // Equal to the current state, so no callback follows, even without a selector.
  counter().setState({1, "a"});
  counter().setState({1, "b"});
  drainUi();
  EXPECT_EQ(seen, (std::vector<CounterState>{{1, "a"}, {1, "b"}}));
}

TEST_F(WatchTest, DestroyedSubscriptionDeliversNothingMore) {
  std::vector<int> inline_;
  std::vector<int> posted;
  Subscription home = container.watch(
      counterProvider, [](const CounterState& s) { return s.count; },
      [&](const int& c) { inline_.push_back(c); });
  EventLoop queued;  // not running: deliveries wait in its queue
  Subscription later = container.watch(
      counterProvider, [](const CounterState& s) { return s.count; },
      [&](const int& c) { posted.push_back(c); }, queued);

  counter().setState({1, ""});
  EXPECT_EQ(inline_, std::vector<int>{1});  // inline on the home loop, at once
  home.reset();
  // The callback for count 1 waits in the queue, and poll() runs it later. It has to notice there
  // that its subscription is gone, or posted would receive the 1.
  later.reset();  // a delivery is already queued
  counter().setState({2, ""});
  queued.poll();

  EXPECT_EQ(inline_, std::vector<int>{1});
  EXPECT_TRUE(posted.empty());
}

TEST_F(WatchTest, ChangeHookSeesPreviousAndNextBeforeWatchers) {
  std::vector<std::string> events;
  // The second argument is the change hook, which belongs to the provider and needs no
  // subscription.
  NotifierProvider<CounterService> hooked{
      [](Ref&) { return std::make_unique<CounterService>(); },
      [&](Ref&, const CounterState& previous, const CounterState& next) {
        events.push_back("hook " + std::to_string(previous.count) + "->" +
                         std::to_string(next.count));
      }};
  auto& service = container.notifier(hooked);
  Subscription watcher = container.watch(
      hooked, [&](const CounterState& s) { events.push_back("watch " + std::to_string(s.count)); });
  service.setState({1, ""});
  // An equal state reaches neither the hook nor the watcher, so it adds no events.
  service.setState({1, ""});
  // A dispatched action takes the same route as setState(): 1 + 2 = 3 is reported by the hook and
  // then by the watcher.
  container.dispatch(hooked, testing::AddAction(2));
  EXPECT_EQ(events, (std::vector<std::string>{"hook 0->1", "watch 1", "hook 1->3", "watch 3"}));
}

TEST_F(WatchTest, ChangeMadeInsideACallbackIsNotFollowedByAStaleOne) {
  std::vector<int> seen;
  // Subscribed before the recorder, so it is told first and makes its change while the first one
  // is still being reported.
  Subscription resetter = container.watch(counterProvider, [&](const CounterState& s) {
    // The condition also ends the recursion: the reset state has a count of 0 and does not trigger
    // another reset.
    if (s.count == 1) counter().setState({0, "reset"});
  });
  Subscription recorder = container.watch(
      counterProvider, [](const CounterState& s) { return s.count; },
      [&](const int& c) { seen.push_back(c); });
  counter().setState({1, ""});
  // The recorder is told after the reset: its count is 0 again, so nothing; never the stale 1.
  EXPECT_EQ(seen, std::vector<int>{});
  EXPECT_EQ(counter().state(), (CounterState{0, "reset"}));
}

// The Qt side: watches and reads from its own thread while the core loop runs elsewhere.
TEST(WatchAcrossThreadsTest, WatchFromAnotherThreadBeforeTheProviderExists) {
  EventLoop core("core");
  EventLoop ui("ui");
  Container container(core);
  core.start();
  ui.start();

  std::promise<int> delivered;
  // Nothing has made the counter yet, and this thread is not the home loop, so the watch must work
  // without the notifier being there.
  Subscription subscription = container.watch(
      counterProvider, [](const CounterState& s) { return s.count; },
      [&](const int& count) {
        // A promise can be set only once, so other counts are ignored.
        if (count == 4) delivered.set_value(count);
      },
      ui);
  // Waits for the action to finish on core. The callback on ui may come later, which is why the
  // next line waits for the promise.
  container.submit(counterProvider, testing::AddAction(4)).get();
  EXPECT_EQ(delivered.get_future().get(), 4);
  EXPECT_EQ(container.snapshot(counterProvider)->count, 4);

  // Ends the watch first, then stops both loops while the container and the promise used by the
  // callback still exist.
  subscription.reset();
  ui.shutdown();
  core.shutdown();
}

}  // namespace
}  // namespace zt::platform::state
