/*
 * Checks values that are computed from other providers: when they are computed again and who hears
 * of it. Inside a view's function, watch() makes a provider a dependency whose changes cause a
 * recompute, while read() takes the current value and nothing more. The shared views raise a
 * counter in a record kept per container, which lets the tests tell a recompute from a reused
 * value. One view builds on another, so changes and errors also travel through a chain.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/state/container.h"
#include "test_services.h"

namespace zt::platform::state {
namespace {

using testing::counterProvider;
using testing::CounterService;
using testing::CounterState;
using testing::secondCounterProvider;

// How often each view computed, per container.
struct Computations {
  int parity = 0;
  int labelled = 0;
  int described = 0;
};
inline const Provider<std::shared_ptr<Computations>> computationsProvider{
    [](Ref&) { return std::make_shared<Computations>(); }};

inline const ViewProvider<bool> parityProvider{[](ViewRef& ref) {
  // Raised before anything can throw, so a failing run is counted too. It uses read(), as the
  // record is no input of the view.
  ++ref.read(computationsProvider)->parity;
  int count = ref.watch(counterProvider).count;
  // A count that makes the computation fail on demand, for the test of recovery.
  if (count == 13) throw std::runtime_error("unlucky");
  return count % 2 == 1;
}};

inline const FixedProvider<std::string> rawModelProvider{"rawModelProvider not initialized"};

// Watches only the label of the counter, the fixed raw model, and reads (without watching)
// the second counter.
inline const ViewProvider<std::string> labelledProvider{[](ViewRef& ref) {
  ++ref.read(computationsProvider)->labelled;
  // The selector narrows the dependency: a new state with the same label does not cause a
  // recompute.
  std::string label = ref.watch(counterProvider, [](const CounterState& s) { return s.label; });
  const std::string& model = ref.watch(rawModelProvider);
  // Frozen at the last computation: a later change of the second counter shows up only when
  // something else triggers a recompute.
  int unwatched = ref.read(secondCounterProvider).count;
  return (label.empty() ? model : label) + "/" + std::to_string(unwatched);
}};

// Built on another view.
inline const ViewProvider<std::string> describedProvider{[](ViewRef& ref) {
  ++ref.read(computationsProvider)->described;
  // Depends on the bool alone, so a count going from 1 to 3 does not reach this view.
  return std::string(ref.watch(parityProvider) ? "odd" : "even");
}};

class ViewProviderTest : public ::testing::Test {
 protected:
  EventLoop loop;
  // The raw model has no value of its own, and labelledProvider watches it even when the label is
  // set.
  Container container{loop, {rawModelProvider.overrideWithValue("Linux")}};
  CounterService& counter() { return container.notifier(counterProvider); }
  Computations& computations() { return *container.read(computationsProvider); }
};

TEST_F(ViewProviderTest, RecomputesOnChangeAndTellsWatchersOnlyWhenTheValueDiffers) {
  std::vector<bool> seen;
  // The subscription has to stay in a variable, because destroying it ends the watch.
  Subscription s = container.watch(parityProvider, [&](const bool& odd) { seen.push_back(odd); });
  EXPECT_FALSE(container.read(parityProvider));

  counter().setState({2, ""});  // recomputed, still even: nobody told
  counter().setState({3, ""});
  counter().setState({3, "label"});  // recomputed, same value
  counter().setState({4, "label"});

  // The view starts at false and the four states give false, true, true, false, so only the second
  // and the fourth are reported.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // One first computation plus one for each of the four setState() calls.
  EXPECT_EQ(computations().parity, 5);
  EXPECT_FALSE(container.read(parityProvider));
}

TEST_F(ViewProviderTest, SelectedDependencyIgnoresOtherFieldsAndReadsAreNotWatched) {
  EXPECT_EQ(container.read(labelledProvider), "Linux/0");
  counter().setState({5, ""});  // count is not part of the selection
  container.notifier(secondCounterProvider).setState({9, ""});  // read, not watched
  EXPECT_EQ(computations().labelled, 1);
  // Still 0 although the second counter is at 9, because the stored value is reused.
  EXPECT_EQ(container.read(labelledProvider), "Linux/0");

  counter().setState({5, "mine"});
  EXPECT_EQ(computations().labelled, 2);
  // The new label caused the recompute, and that run also picked up the 9.
  EXPECT_EQ(container.read(labelledProvider), "mine/9");
}

TEST_F(ViewProviderTest, UnsetFixedDependencyFailsTheView) {
  // Built without overrides, unlike the fixture's container, so the raw model is unset.
  Container bare(loop);
  try {
    bare.read(labelledProvider);
    FAIL() << "expected the fixed provider's error";
  } catch (const ProviderNotInitializedError& e) {
    EXPECT_STREQ(e.what(), "rawModelProvider not initialized");
  }
}

TEST_F(ViewProviderTest, ViewOfAViewFollowsAndAFailedRecomputeRecovers) {
  EXPECT_EQ(container.read(describedProvider), "even");
  counter().setState({1, ""});
  EXPECT_EQ(container.read(describedProvider), "odd");
  counter().setState({3, ""});  // parity unchanged: the outer view is not recomputed
  // One run for the first read and one for the change to odd.
  EXPECT_EQ(computations().described, 2);

  counter().setState({13, ""});
  // The failure comes out at the read and not at setState(), and the outer view passes it on.
  EXPECT_THROW(container.read(parityProvider), std::runtime_error);
  EXPECT_THROW(container.read(describedProvider), std::runtime_error);
  // A new state triggers a fresh computation, which replaces the stored failure.
  counter().setState({14, ""});
  EXPECT_FALSE(container.read(parityProvider));
  EXPECT_EQ(container.read(describedProvider), "even");
}

TEST_F(ViewProviderTest, ChangeHookRunsOnlyWhenTheValueChanges) {
  std::vector<std::pair<bool, bool>> changes;
  ViewProvider<bool> hooked{[](ViewRef& ref) { return ref.watch(counterProvider).count > 0; },
                            [&](Ref& ref, const bool& previous, const bool& next) {
                              changes.emplace_back(previous, next);
                              // A hook may dispatch, as the device information does towards the
                              // workers.
                              ref.dispatch(secondCounterProvider, testing::AddAction(1));
                            }};
  // The first read computes the view and sets the starting value, false, that the hook later gets
  // as its previous value.
  container.read(hooked);
  counter().setState({1, ""});
  counter().setState({2, ""});
  counter().setState({0, ""});
  // Count 1 turns the view true, 2 leaves it true without a hook call, and 0 turns it false. Two
  // hook calls add 1 each to the second counter.
  EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
  EXPECT_EQ(container.read(secondCounterProvider).count, 2);
}

}  // namespace
}  // namespace zt::platform::state
