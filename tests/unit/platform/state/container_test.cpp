/*
 * Reads providers through a Container and checks when their values are made, replaced, refused and
 * destroyed. The providers are shared constants that describe how to get a value, while each
 * container holds its own values, made on first read. A factory may read further providers through
 * its Ref, which is how dependencies, and with them the order of creation, come about. The last
 * test runs the home loop on its own thread and shows what another thread may still do.
 */
#include "platform/state/container.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "test_services.h"

namespace zt::platform::state {
namespace {

using testing::counterProvider;
using testing::CounterService;
using testing::CounterState;

struct DeviceInfoResult {
  std::string deviceType;
  std::string deviceModel;
  bool operator==(const DeviceInfoResult&) const = default;
};

// Has no factory: until a container overrides it, a read throws ProviderNotInitializedError with
// this text.
inline const FixedProvider<DeviceInfoResult> deviceRawInfoProvider{
    "deviceRawInfoProvider not initialized"};
inline const FixedProvider<std::vector<std::string>> dynamicColorsProvider{"not initialized"};
// NotInitialized takes the place of the factory and gives a notifier provider the same failing
// behaviour.
inline const NotifierProvider<CounterService> parentIsolateProvider{
    NotInitialized{"Not initialized"}};

// Counts how often its factory ran, per container.
inline const Provider<std::shared_ptr<int>> madeCountProvider{
    [](Ref&) { return std::make_shared<int>(0); }};
inline const Provider<std::string> greetingProvider{[](Ref& ref) {
  // The container holds a shared_ptr, so the increment changes the one int that later reads of
  // madeCountProvider point to.
  ++*ref.read(madeCountProvider);
  return std::string("hello");
}};

TEST(ContainerTest, ValueIsMadeLazilyOncePerContainer) {
  EventLoop loop;
  Container first(loop);
  Container second(loop);

  EXPECT_EQ(first.read(greetingProvider), "hello");
  EXPECT_EQ(first.read(greetingProvider), "hello");
  EXPECT_EQ(*first.read(madeCountProvider), 1);
  EXPECT_EQ(&first.notifier(counterProvider), &first.notifier(counterProvider));

  // The reads on first did not touch second: its count starts at 0 and reaches 1 after its own
  // read.
  EXPECT_EQ(*second.read(madeCountProvider), 0);
  second.read(greetingProvider);
  EXPECT_EQ(*second.read(madeCountProvider), 1);
  EXPECT_NE(&first.notifier(counterProvider), &second.notifier(counterProvider));
}

struct UnsetCase {
  std::string name;
  // A std::function lets providers with different value types share one table: each lambda does
  // its read and drops the result.
  std::function<void(Container&)> read;
  std::string message;

  friend void PrintTo(const UnsetCase& c, std::ostream* os) { *os << c.name; }
};

class UnsetProviderTest : public ::testing::TestWithParam<UnsetCase> {};

TEST_P(UnsetProviderTest, ThrowsTheDeclaredTextOnEveryRead) {
  EventLoop loop;
  Container container(loop);
  // The second round checks that a failed read leaves nothing behind that a later read would
  // return.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      GetParam().read(container);
      FAIL() << "expected ProviderNotInitializedError";
    } catch (const ProviderNotInitializedError& e) {
      EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Providers, UnsetProviderTest,
    ::testing::Values(UnsetCase{"FixedValue", [](Container& c) { c.read(deviceRawInfoProvider); },
                                "deviceRawInfoProvider not initialized"},
                      UnsetCase{"FixedList", [](Container& c) { c.read(dynamicColorsProvider); },
                                "not initialized"},
                      UnsetCase{"Notifier", [](Container& c) { c.read(parentIsolateProvider); },
                                "Not initialized"},
                      UnsetCase{"NotifierDispatch",
                                [](Container& c) {
                                  // A dispatch needs the notifier first, so it fails with the same
                                  // text as a read.
                                  c.dispatch(parentIsolateProvider, testing::AddAction(1));
                                },
                                "Not initialized"}),
    [](const auto& info) { return info.param.name; });

TEST(ContainerTest, OverridesReplaceFixedValuesAndFactories) {
  EventLoop loop;
  const DeviceInfoResult info{"desktop", "Linux"};
  Container container(loop, {deviceRawInfoProvider.overrideWithValue(info),
                             greetingProvider.overrideWithValue("overridden"),
                             parentIsolateProvider.overrideWith([](Ref& ref) {
                               // An overriding factory gets a Ref to the same container and so
                               // sees the other overrides: the model "Linux" becomes the label.
                               return std::make_unique<CounterService>(
                                   CounterState{7, ref.read(deviceRawInfoProvider).deviceModel});
                             })});
  EXPECT_EQ(container.read(deviceRawInfoProvider), info);
  EXPECT_EQ(container.read(greetingProvider), "overridden");
  // The fixed text replaces the greeting's factory, so the increment in that factory never ran.
  EXPECT_EQ(*container.read(madeCountProvider), 0);
  EXPECT_EQ(container.read(parentIsolateProvider), (CounterState{7, "Linux"}));
}

inline const Provider<int> selfNeedingProvider{
    [](Ref& ref) { return ref.read(selfNeedingProvider) + 1; }};

TEST(ContainerTest, ProviderThatNeedsItselfIsRefused) {
  EventLoop loop;
  Container container(loop);
  // Without the refusal the factory would call itself until the stack ran out.
  EXPECT_THROW(container.read(selfNeedingProvider), std::logic_error);
}

struct Trail {
  std::vector<std::string> destroyed;
};
inline const Provider<std::shared_ptr<Trail>> trailProvider{
    [](Ref&) { return std::make_shared<Trail>(); }};
struct Named {
  std::shared_ptr<Trail> trail;
  std::string name;
  // Logs the name at destruction. A moved-from object has a null trail and stays silent, so
  // passing a value out of its factory adds no entry.
  ~Named() {
    if (trail) trail->destroyed.push_back(name);
  }
  Named(std::shared_ptr<Trail> t, std::string n) : trail(std::move(t)), name(std::move(n)) {}
  // Moving a shared_ptr leaves the source null, which the destructor relies on. Declaring this
  // constructor also removes the implicit copy, which would log the same name twice.
  Named(Named&& other) noexcept : trail(std::move(other.trail)), name(std::move(other.name)) {}
};
inline const Provider<Named> baseProvider{
    [](Ref& ref) { return Named(ref.read(trailProvider), "base"); }};
inline const Provider<Named> dependentProvider{[](Ref& ref) {
  // Read only for its effect: it makes the base first, so the dependent value is the newer of the
  // two.
  ref.read(baseProvider);
  return Named(ref.read(trailProvider), "dependent");
}};

TEST(ContainerTest, ValuesAreDestroyedNewestFirst) {
  EventLoop loop;
  std::shared_ptr<Trail> trail;
  {
    Container container(loop);
    // This second owner keeps the log alive after the container is gone.
    trail = container.read(trailProvider);
    container.read(dependentProvider);
  }
  EXPECT_EQ(trail->destroyed, (std::vector<std::string>{"dependent", "base"}));
}

TEST(ContainerTest, OffTheHomeLoopOnlyCreatedValuesCanBeRead) {
  EventLoop core("core");
  Container container(core);
  // Done before core starts, while the test thread may still create values. After start() it can
  // no longer do so.
  container.read(greetingProvider);
  container.notifier(counterProvider).setState(CounterState{3, "x"});
  core.start();

  // The test thread plays the Qt thread.
  EXPECT_EQ(container.read(greetingProvider), "hello");
  EXPECT_EQ(*container.snapshot(counterProvider), (CounterState{3, "x"}));
  // The state exists, yet read() on a notifier is refused away from the home loop; snapshot() is
  // the way to get it.
  EXPECT_THROW(container.read(counterProvider), std::logic_error);
  // Nothing has made this notifier yet, and a snapshot does not create it.
  EXPECT_THROW(container.snapshot(testing::secondCounterProvider), std::logic_error);
  EXPECT_THROW(container.read(deviceRawInfoProvider), std::logic_error);

  // What it cannot do itself it submits to the home loop.
  std::future<void> done = container.submit(counterProvider, testing::AddAction(2));
  // Blocks until the action has run on core, so the snapshot below sees 3 + 2 = 5.
  done.get();
  EXPECT_EQ(container.snapshot(counterProvider)->count, 5);
  // Stops the loop while the container still exists, as its work runs there.
  core.shutdown();
}

}  // namespace
}  // namespace zt::platform::state
