/*
 * Checks the life of handles: numbers given out per type, counts that go up and down, and objects
 * destroyed with their last reference. A counting test type shows the destruction directly, while
 * calls sent through the dispatcher show that a handle's count and a stream's end are settled on
 * success and on decoding faults alike. The last tests follow calls in the opposite direction,
 * where an output is matched to its waiting slot by call number. The tables, callback slots and
 * host records are shared by the whole process, so tests must allow for what others leave in them.
 */
#include "native/src/handle_table.h"

#include <gtest/gtest.h>

#include "native/src/api/handles.h"
#include "native/src/bridge_runtime.h"
#include "native/src/dispatcher.h"
#include "tests/support/bridge_inbox.h"

namespace zt::native {
namespace {

using test::BridgeInbox;

// Counts its live instances, so a test sees when the table really destroys an object.
struct Tracked {
  // Shared by the tests that create a Tracked, so each of them has to leave it at 0.
  static inline int alive = 0;
  Tracked() { ++alive; }
  ~Tracked() { --alive; }
};

}  // namespace

// The specialization has to be in the primary template's namespace, so the unnamed namespace is
// closed around it. It must also be declared before HandleTable<Tracked> is first used.
template <>
struct HandleTypeName<Tracked> {
  static constexpr const char* value = "Tracked";
};

namespace {

// Needs tables in which neither type has been registered before, since it expects the very first
// numbers. The second type starting at 1 again shows that the counters are separate.
TEST(HandleTable, NumbersStartAtOnePerTypeAndWrapAfterTheLast) {
  auto& sends = HandleTable<RTCSendController>::instance();
  auto& senders = HandleTable<RTCFileSender>::instance();
  EXPECT_EQ(sends.registerObject(std::make_shared<RTCSendController>()), 1u);
  EXPECT_EQ(sends.registerObject(std::make_shared<RTCSendController>()), 2u);
  EXPECT_EQ(senders.registerObject(std::make_shared<RTCFileSender>()), 1u);

  // Frees 2 but leaves 1 live, so that after the wrap one number is taken and the next is
  // available.
  sends.release(2);
  sends.setNextNumberForTest(kLastHandleNumber);
  EXPECT_EQ(sends.registerObject(std::make_shared<RTCSendController>()), 2'147'483'600u);
  // 1 is still live: registering over it is refused, and the counter moves on.
  EXPECT_THROW(sends.registerObject(std::make_shared<RTCSendController>()), CodecFault);
  EXPECT_EQ(sends.count(1), 1);
  // The refused attempt used up number 1, so this one gets 2, which was released above.
  EXPECT_EQ(sends.registerObject(std::make_shared<RTCSendController>()), 2u);
}

// A new handle starts with a count of one that belongs to whoever receives the result, so a single
// release destroys the object and a later lookup faults.
TEST(HandleTable, OneReleaseRemovesAHandleResult) {
  auto& table = HandleTable<Tracked>::instance();
  WireWriter w;
  encodeNewHandle(std::make_shared<Tracked>(), w);
  WireReader r(w.bytes());
  const HandleResult result = decodeHandleResult(r);
  EXPECT_EQ(result.size, static_cast<std::int32_t>(sizeof(Tracked)));
  EXPECT_EQ(table.count(result.number), 1);
  table.release(result.number);
  EXPECT_EQ(table.count(result.number), 0);
  EXPECT_EQ(Tracked::alive, 0);
  EXPECT_THROW(table.lookup(result.number), CodecFault);
}

// The count goes from 1 to 2 with retain, stays 2 when decoding takes one over, drops to 1 with
// the release, and reaches 0 when arg leaves its scope.
TEST(HandleTable, ReleaseDuringACallKeepsTheObjectUntilTheCallEnds) {
  auto& table = HandleTable<Tracked>::instance();
  const std::uint64_t number = table.registerObject(std::make_shared<Tracked>());
  table.retain(number);  // the UI program's count for the call it sends
  WireWriter w;
  encodeHandleNumber(number, w);
  WireReader r(w.bytes());
  {
    HandleArg<Tracked> arg = decodeHandle<Tracked>(r);
    EXPECT_EQ(table.count(number), 2) << "decoding takes over the caller's count";
    table.release(number);  // the UI program drops its own handle meanwhile
    EXPECT_EQ(table.count(number), 1);
    EXPECT_EQ(Tracked::alive, 1);
  }
  EXPECT_EQ(table.count(number), 0);
  EXPECT_EQ(Tracked::alive, 0);
}

// Neither call throws for a number without an entry, in contrast to lookup, and retain does not
// create one.
TEST(HandleTable, UnknownNumbersAreIgnoredByRetainAndRelease) {
  auto& table = HandleTable<Tracked>::instance();
  table.retain(777);
  table.release(777);
  EXPECT_EQ(table.count(777), 0);
}

// The handle comes first, as the called functions decode it first; the callback appends the
// remaining arguments in their order.
std::vector<std::uint8_t> argsOf(std::uint64_t handle,
                                 const std::function<void(WireWriter&)>& more) {
  WireWriter w;
  encodeHandleNumber(handle, w);
  more(w);
  return std::move(w).take();
}

void dispatch(std::int32_t function, std::int64_t port, const std::vector<std::uint8_t>& args) {
  // The buffer comes from malloc and is not freed here, because the dispatcher takes it over. The
  // extra byte keeps the allocation from being empty when there are no arguments.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(args.size() + 1));
  std::memcpy(buffer, args.data(), args.size());
  dispatchApiCall(function, port, buffer, static_cast<std::int32_t>(args.size()),
                  static_cast<std::int32_t>(args.size()));
}

// Pairs a body that runs with a decoding fault, once for a plain call and once for a stream. The
// faults come after the handle or sink was already decoded: one from a byte that is not valid
// UTF-8, the other from a byte left over behind the sink port.
TEST(Dispatcher, GivesBackHandlesAndEndsSinksOnEveryOutcome) {
  storePostMessage(&BridgeInbox::post);
  auto& table = HandleTable<RTCReceiveController>::instance();
  const std::uint64_t number = table.registerObject(std::make_shared<RTCReceiveController>());
  const struct {
    std::string name;
    std::int32_t function;
    std::vector<std::uint8_t> buffer;
    std::uint8_t kind;
    std::int64_t sinkPort;
  } cases[] = {
      {"BodyRuns", 13, argsOf(number, [](WireWriter& w) { w.writeText("1234"); }), 1, 0},
      {"FaultAfterHandle", 13, argsOf(number, [](WireWriter& w) { w.writeText("\xFF"); }), 3, 0},
      {"StreamBodyRuns", 11, argsOf(number, [](WireWriter& w) { encodeSinkPort(9101, w); }), 1,
       9101},
      {"FaultAfterSink", 11,
       argsOf(number,
              [](WireWriter& w) {
                encodeSinkPort(9102, w);
                w.writeU8(0);
              }),
       3, 9102},
  };
  std::int64_t port = 9000;
  for (const auto& c : cases) {
    // Each call uses up one count, so the table goes from 1 to 2 here and has to be back at 1 when
    // the reply is in.
    table.retain(number);
    dispatch(c.function, ++port, c.buffer);
    const auto replies = BridgeInbox::instance().waitFor(port, 1);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0][0], c.kind) << c.name;
    EXPECT_EQ(table.count(number), 1) << c.name << ": the call's count is given back";
    if (c.sinkPort != 0) {
      // The sink's only message is its end marker, even when the fault kept the body from running;
      // otherwise the listener would wait forever.
      EXPECT_EQ(BridgeInbox::instance().waitFor(c.sinkPort, 1),
                (std::vector<std::vector<std::uint8_t>>{{2}}))
          << c.name;
    }
  }
}

// The first delivery goes to a number nobody expects and is dropped. The second uses up the slot,
// so the third finds none and the callback runs only once.
TEST(CallbackCalls, OutputReachesItsSlotOnceAndStrayOutputIsDropped) {
  auto& calls = CallbackCalls::instance();
  std::vector<Message> received;
  const std::int32_t number = calls.expect([&](Message m) { received.push_back(std::move(m)); });
  calls.deliver(number + 1000, {1});
  EXPECT_TRUE(received.empty());
  calls.deliver(number, {0});
  calls.deliver(number, {0});
  EXPECT_EQ(received, (std::vector<Message>{{0}}));
  EXPECT_EQ(calls.pending(), 0u);
}

}  // namespace
}  // namespace zt::native

namespace zt::native {
namespace {

// Plays the UI program: it records calls without answering them, so the test decides when and in
// which order outputs arrive.
struct HostCalls {
  static inline std::vector<std::pair<std::int32_t, Message>> calls;
  static inline std::vector<std::uint64_t> dropped;
  static inline bool refuse = false;
  static bool call(std::uint64_t, std::int32_t number, const std::uint8_t* args, std::int32_t n) {
    if (refuse) return false;
    // Copies the argument bytes, since the pointer is only borrowed for the duration of the call.
    calls.emplace_back(number, Message(args, args + n));
    return true;
  }
  static void drop(std::uint64_t object) { dropped.push_back(object); }
};

TEST(CallAppCallback, WaitsForTheOutputOfItsCallNumber) {
  const BridgeHostApi api{&HostCalls::call, &HostCalls::drop};
  initHostApi(&api);
  std::vector<std::optional<std::string>> outcomes;
  const auto record = [&outcomes](std::optional<std::string> failure) {
    outcomes.push_back(std::move(failure));
  };
  {
    const auto function = std::make_shared<HostObject>(41);
    callAppCallback(function, {7, 7}, record);
    callAppCallback(function, {}, record);
    ASSERT_EQ(HostCalls::calls.size(), 2u);
    EXPECT_EQ(HostCalls::calls[0].second, (Message{7, 7}));
    EXPECT_TRUE(outcomes.empty()) << "nothing until the UI program answers";

    // Answers the second call before the first, so the outcomes can only be right if they are
    // matched by number and not by order.
    CallbackCalls::instance().deliver(HostCalls::calls[1].first, textReply(ReplyKind::Error, "no"));
    CallbackCalls::instance().deliver(HostCalls::calls[0].first, {0});
    EXPECT_EQ(outcomes, (std::vector<std::optional<std::string>>{"no", std::nullopt}));

    // A refused call reports its failure before callAppCallback returns and leaves no slot waiting
    // for an output that would never come.
    HostCalls::refuse = true;
    callAppCallback(function, {}, record);
    EXPECT_EQ(outcomes.back(), "the UI program did not take the callback call");
    EXPECT_EQ(CallbackCalls::instance().pending(), 0u);
  }
  // The last reference to the host object ended with the scope above, which reports its number to
  // drop exactly once.
  EXPECT_EQ(HostCalls::dropped, (std::vector<std::uint64_t>{41}));
  // The api struct is a local of this test, so the bridge must not keep using it afterwards.
  initHostApi(nullptr);
}

}  // namespace
}  // namespace zt::native
