// The frame around a call's body: the object lock a call waits for, the handle it keeps alive
// until its reply, the sinks a body posts to, and the app-side callbacks it awaits.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "native/src/api/handles.h"
#include "native/src/app_callback.h"
#include "native/src/bridge_runtime.h"
#include "native/src/dispatcher.h"
#include "native/src/stream_sinks.h"
#include "tests/support/bridge_inbox.h"

namespace zt::native {
namespace {

using test::BridgeInbox;
using namespace std::chrono_literals;

void dispatchFrameCall(std::int32_t function, std::int64_t port, const Message& args) {
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(args.size() + 1));
  std::memcpy(buffer, args.data(), args.size());
  dispatchApiCall(function, port, buffer, static_cast<std::int32_t>(args.size()),
                  static_cast<std::int32_t>(args.size()));
}

// The UI program releases its handle while a call to which it passed the handle waits for the
// object's lock: the entry and the object stay until the call has replied.
TEST(CallFrame, AReleaseWhileACallRunsKeepsTheObjectUntilItsReply) {
  storePostMessage(&BridgeInbox::post);
  auto& table = HandleTable<RTCFileReceiver>::instance();
  const struct {
    const char* name;
    std::int32_t function;
    std::int64_t sinkPort;
  } cases[] = {
      {"pool job blocking for the lock", 4, 0},
      {"task awaiting the lock", 5, 9311},
  };
  std::int64_t port = 9300;
  for (const auto& c : cases) {
    const std::uint64_t number = table.registerObject(std::make_shared<RTCFileReceiver>());
    const std::weak_ptr<ObjectCell<RTCFileReceiver>> cell = table.lookup(number);
    // Held exclusively here, so the call's shared lock has to wait.
    core::AsyncRwLock::Guard blocker = table.lookup(number)->lock.tryLock();
    ASSERT_TRUE(blocker.ownsLock());

    table.retain(number);  // the UI program's count for the call it sends
    WireWriter w;
    encodeHandleNumber(number, w);
    if (c.sinkPort != 0) encodeSinkPort(c.sinkPort, w);
    dispatchFrameCall(c.function, ++port, w.bytes());
    EXPECT_TRUE(BridgeInbox::instance().waitFor(port, 0).empty()) << c.name << ": still waiting";

    table.release(number);  // the UI program drops its handle meanwhile
    EXPECT_EQ(table.count(number), 1) << c.name;
    EXPECT_FALSE(cell.expired()) << c.name;

    blocker.unlock();
    EXPECT_EQ(BridgeInbox::instance().waitFor(port, 1).size(), 1u) << c.name;
    EXPECT_EQ(table.count(number), 0) << c.name;
    EXPECT_TRUE(cell.expired()) << c.name << ": gone with the call's reference";
    if (c.sinkPort != 0) {
      EXPECT_EQ(BridgeInbox::instance().waitFor(c.sinkPort, 1), (std::vector<Message>{{2}}))
          << c.name;
    }
  }
}

// Calls from many threads at once, on both executors and failing in decoding: one reply each.
TEST(CallFrame, ConcurrentCallsEachGetExactlyOneReply) {
  storePostMessage(&BridgeInbox::post);
  constexpr int kCallsPerThread = 40;
  constexpr std::int64_t kFirstPort = 20000;
  WireWriter certificate;
  certificate.writeText("not a certificate");
  certificate.writeText("not a key");
  WireWriter unknownHandle;
  encodeHandleNumber(999'999, unknownHandle);
  unknownHandle.writeText("1234");
  const struct {
    std::int32_t function;
    Message args;
    std::uint8_t kind;
  } calls[] = {{23, certificate.bytes(), 1}, {22, {}, 0}, {13, unknownHandle.bytes(), 3}};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&calls, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        dispatchFrameCall(calls[t].function, kFirstPort + t * kCallsPerThread + i, calls[t].args);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < kCallsPerThread; ++i) {
      const std::int64_t port = kFirstPort + t * kCallsPerThread + i;
      const auto replies = BridgeInbox::instance().waitFor(port, 1, 0ms);
      ASSERT_EQ(replies.size(), 1u) << "function " << calls[t].function << ", port " << port;
      EXPECT_EQ(replies[0][0], calls[t].kind) << "function " << calls[t].function;
    }
  }
  // A reply too many would come late: one last look at every port.
  std::this_thread::sleep_for(200ms);
  for (std::int64_t port = kFirstPort; port < kFirstPort + 3 * kCallsPerThread; ++port) {
    EXPECT_EQ(BridgeInbox::instance().waitFor(port, 1, 0ms).size(), 1u) << port;
  }
}

TEST(ItemSink, PostsItemsAndErrorItemsAndEndsWhenTheLastCopyGoes) {
  storePostMessage(&BridgeInbox::post);
  constexpr std::int64_t kPort = 9401;
  auto items = itemSink<RTCStatus>(std::make_shared<PortStreamSink>(kPort), encodeRtcStatus);
  auto copy = items;  // a task's own copy
  EXPECT_TRUE(items.add(RTCStatus{RTCStatus::Kind::Finished, ""}));
  EXPECT_TRUE(copy.addError("x"));
  items.reset();
  EXPECT_EQ(BridgeInbox::instance().waitFor(kPort, 2).size(), 2u) << "no end while a copy lives";
  copy.reset();
  EXPECT_EQ(BridgeInbox::instance().waitFor(kPort, 3),
            (std::vector<Message>{{0, 6, 0, 0, 0}, {1, 1, 0, 0, 0, 'x'}, {2}}));
}

// The UI program's side of an app-side callback, answering at once with a set output.
struct AnsweringHost {
  static inline Message output;
  static inline bool refuse = false;
  static bool call(std::uint64_t, std::int32_t number, const std::uint8_t*, std::int32_t) {
    if (refuse) return false;
    CallbackCalls::instance().deliver(number, output);
    return true;
  }
  static void drop(std::uint64_t) {}
};

TEST(AwaitAppCallback, TellsSuccessTheCallbacksErrorAndBrokenOutputsApart) {
  const BridgeHostApi api{&AnsweringHost::call, &AnsweringHost::drop};
  initHostApi(&api);
  const struct {
    const char* name;
    Message output;
    bool refuse;
    std::string outcome;
  } cases[] = {
      {"completed", {0}, false, "ok"},
      {"threw", textReply(ReplyKind::Error, "refused"), false, "callback failed: refused"},
      {"empty output", {}, false, "fault"},
      {"unknown first byte", {7}, false, "fault"},
      {"call not taken", {0}, true, "fault"},
  };
  for (const auto& c : cases) {
    AnsweringHost::output = c.output;
    AnsweringHost::refuse = c.refuse;
    auto run = [](SharedHostObject function) -> boost::asio::awaitable<std::string> {
      try {
        co_await awaitAppCallback(function, {});
        co_return "ok";
      } catch (const AppCallbackFailed& e) {
        co_return std::string("callback failed: ") + e.what();
      } catch (const CodecFault&) {
        co_return "fault";
      }
    };
    boost::asio::io_context loop;
    auto outcome =
        boost::asio::co_spawn(loop, run(std::make_shared<HostObject>(5)), boost::asio::use_future);
    loop.run_for(5s);
    ASSERT_EQ(outcome.wait_for(0s), std::future_status::ready) << c.name;
    EXPECT_EQ(outcome.get(), c.outcome) << c.name;
  }
  EXPECT_EQ(CallbackCalls::instance().pending(), 0u);
  initHostApi(nullptr);
}

}  // namespace
}  // namespace zt::native
