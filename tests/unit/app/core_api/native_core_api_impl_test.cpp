// NativeCoreApiImpl against a fake library: the bytes each call writes, and how replies, stream
// items and the connect callback are read back.

#include "app/core_api/native_core_api_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "native/src/call_table.h"
#include "native/src/codec.h"

namespace zt::app {
namespace {

namespace asio = boost::asio;
using native::WireReader;
using native::WireWriter;

// Plays the native library. Each dispatched call is recorded and then passed to respond, which a
// test sets to post replies; the default posts none, which suits tests that only read the written
// bytes.
struct FakeLibrary {
  struct Call {
    std::int32_t function;
    // Where the reply to this call is to be posted. Streams have a second port, written inside the
    // arguments.
    std::int64_t port;
    CoreMessage arguments;
  };
  std::vector<Call> calls;
  std::function<void(const Call&)> respond = [](const Call&) {};
  // Handle numbers in the order of the calls. Handles of every kind share these two lists, so
  // tests give them different numbers to tell them apart.
  std::vector<std::uint64_t> retained;
  std::vector<std::uint64_t> released;
  // The number of a callback call with the bytes it answered.
  std::vector<std::pair<std::int32_t, CoreMessage>> callbackOutputs;
};
// Global because the binding holds plain function pointers, which cannot carry an object. SetUp
// replaces it before each test of the fixture.
FakeLibrary fake;

std::uint8_t* fakeByteVecNew(std::int32_t length) {
  // malloc may return null for a size of zero, so at least one byte is asked for. The buffer is
  // released with free by whichever fake receives it.
  return static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
}
void fakeDispatch(std::int32_t function, std::int64_t port, std::uint8_t* buffer,
                  std::int32_t length, std::int32_t dataLength) {
  // Only the first dataLength bytes are arguments; length may be larger and is not used. The bytes
  // are copied first because the buffer belongs to the library from here on and is freed on the
  // next line.
  FakeLibrary::Call call{function, port, CoreMessage(buffer, buffer + dataLength)};
  std::free(buffer);
  fake.calls.push_back(call);
  // Runs before the dispatch returns, so replies can arrive before the caller has started to wait
  // for them.
  fake.respond(call);
}
void fakeDeliver(std::int32_t callNumber, std::uint8_t* buffer, std::int32_t length,
                 std::int32_t dataLength) {
  // Copies the answer and frees the buffer, under the same ownership rule as for a dispatched
  // call.
  fake.callbackOutputs.emplace_back(callNumber, CoreMessage(buffer, buffer + dataLength));
  std::free(buffer);
}
void fakeRetain(std::uintptr_t number) {
  fake.retained.push_back(number);
}
void fakeRelease(std::uintptr_t number) {
  fake.released.push_back(number);
}

void post(std::int64_t port, const CoreMessage& message) {
  BridgePorts::post(port, message.data(), static_cast<std::int32_t>(message.size()));
}

CoreMessage message(native::ReplyKind kind, const std::function<void(WireWriter&)>& value = {}) {
  // The kind goes in first and the value after it. Without a value the message consists of the
  // kind alone, as at the end of a stream.
  WireWriter w(kind);
  if (value) value(w);
  return std::move(w).take();
}

// The handle wrappers have no empty state, so the result is kept aside.
template <typename T>
T runOnLoop(asio::awaitable<T> work) {
  asio::io_context loop;
  std::optional<T> out;
  // The closure has to stay alive until the loop has finished, because a coroutine reaches
  // captures through it and does not copy them. The work is passed as a parameter instead, so it
  // moves into the coroutine's own frame.
  auto wrapped = [&out](asio::awaitable<T> w) -> asio::awaitable<void> {
    out.emplace(co_await std::move(w));
  };
  auto done = asio::co_spawn(loop, wrapped(std::move(work)), asio::use_future);
  loop.run();
  // Rethrows what the coroutine threw, so tests can expect exceptions from this function. Past
  // this line the result is certain to be set.
  done.get();
  return std::move(*out);
}

class NativeCoreApiImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the calls, handle numbers and respond hook of the test before, which might refer to
    // locals that are gone.
    fake = FakeLibrary{};
    binding.byteVecNew = &fakeByteVecNew;
    binding.dispatchAsync = &fakeDispatch;
    binding.deliverCallbackOutput = &fakeDeliver;
    // Connections and receive controllers share one pair of functions. A test that wraps other
    // handle kinds must add those entries itself.
    binding.retainTlSignalingConnection = &fakeRetain;
    binding.releaseTlSignalingConnection = &fakeRelease;
    binding.retainRTCReceiveController = &fakeRetain;
    binding.releaseRTCReceiveController = &fakeRelease;
  }

  CoreLibraryBinding binding;
};

TEST_F(NativeCoreApiImplTest, AcceptOfferPassesTheConnectionAndWrapsTheController) {
  NativeCoreApiImpl api(binding);
  // The ports are shared by the whole process, so the test compares with the count at its start
  // and does not expect zero.
  const std::size_t portsBefore = BridgePorts::instance().openCount();
  fake.respond = [](const FakeLibrary::Call& call) {
    post(call.port, message(native::ReplyKind::Success, [](WireWriter& w) {
           native::encodeHandleResult({9, 64}, w);
         }));
  };
  {
    // The inner scope ends the life of both wrappers before their releases are checked.
    const TlSignalingConnection connection = api.wrapConnection(5, 32);
    const RtcReceiveController controller = runOnLoop(api.webrtcTlSignalingConnectionAcceptOffer(
        connection, {"stun:127.0.0.1:3478"}, core::WsServerSdpMessage{{}, "s", "c"}, "pem"));
    EXPECT_EQ(controller.handle().number(), 9u);
    EXPECT_EQ(controller.handle().size(), 64);

    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].function, 1);
    const CoreMessage& args = fake.calls[0].arguments;
    // The connection's number 5 comes first, as eight bytes with the lowest one in front.
    EXPECT_EQ(CoreMessage(args.begin(), args.begin() + 8), (CoreMessage{5, 0, 0, 0, 0, 0, 0, 0}));
    // Neither an expected public key nor a PIN: two absent options at the end.
    EXPECT_EQ(CoreMessage(args.end() - 2, args.end()), (CoreMessage{0, 0}));
    // The connection passed as an argument is retained once for the call. The returned controller
    // 9 is not, as it arrives with a reference of its own.
    EXPECT_EQ(fake.retained, (std::vector<std::uint64_t>{5}));
    EXPECT_TRUE(fake.released.empty());
  }
  // Each wrapper gives back its own reference once.
  EXPECT_EQ(fake.released, (std::vector<std::uint64_t>{9, 5}));
  EXPECT_EQ(BridgePorts::instance().openCount(), portsBefore);
}

// Runs a call to its end, whatever the end.
template <typename T>
void runToItsEnd(asio::awaitable<T> work) {
  asio::io_context loop;
  auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<void> {
    try {
      // The result is dropped, and a failure is expected here: the test below answers each call
      // with an error.
      co_await std::move(w);
    } catch (const std::exception&) {
    }
  };
  asio::co_spawn(loop, wrapped(std::move(work)), asio::detached);
  loop.run();
}

// The numbers the library's dispatcher serves, by the interface's call names: every operation
// of this side sends the number of its own call name.
TEST_F(NativeCoreApiImplTest, EveryOperationSendsTheNumberOfItsCallName) {
  // SetUp covers two handle kinds only; this test wraps the other three as well, so they are
  // filled in before the api is built.
  binding.retainRTCSendController = binding.retainRTCFileSender = binding.retainRTCFileReceiver =
      &fakeRetain;
  binding.releaseRTCSendController = binding.releaseRTCFileSender = binding.releaseRTCFileReceiver =
      &fakeRelease;
  NativeCoreApiImpl api(binding);
  // An error is a valid answer to any call, whatever its result type, so one hook can end all the
  // operations.
  fake.respond = [](const FakeLibrary::Call& call) {
    post(call.port, message(native::ReplyKind::Error, [](WireWriter& w) { w.writeText("no"); }));
  };
  const TlSignalingConnection connection = api.wrapConnection(1, 8);
  const RtcReceiveController receiving = api.wrapReceiveController(2, 8);
  const RtcSendController sending = api.wrapSendController(3, 8);
  const RtcFileSender fileSender = api.wrapFileSender(4, 8);
  const RtcFileReceiver fileReceiver = api.wrapFileReceiver(5, 8);
  // Awaitable operations do nothing until a loop runs them, hence runToItsEnd. Those that return a
  // stream dispatch as soon as they are called, so their result can be dropped.
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"TlSignalingConnection_accept_offer",
       [&] { runToItsEnd(api.webrtcTlSignalingConnectionAcceptOffer(connection, {}, {}, "k")); }},
      {"TlSignalingConnection_send_offer",
       [&] {
         runToItsEnd(api.webrtcTlSignalingConnectionSendOffer(connection, {}, {}, "k", std::nullopt,
                                                              std::nullopt, {}));
       }},
      {"TlSignalingConnection_update_info",
       [&] { runToItsEnd(api.webrtcTlSignalingConnectionUpdateInfo(connection, {})); }},
      {"RtcFileReceiver_get_file_id",
       [&] { runToItsEnd(api.webrtcRtcFileReceiverGetFileId(fileReceiver)); }},
      {"RtcFileReceiver_receive", [&] { api.webrtcRtcFileReceiverReceive(fileReceiver); }},
      {"RtcFileSender_send", [&] { runToItsEnd(api.webrtcRtcFileSenderSend(fileSender, {1})); }},
      {"RtcReceiveController_decline",
       [&] { runToItsEnd(api.webrtcRtcReceiveControllerDecline(receiving)); }},
      {"RtcReceiveController_listen_error",
       [&] { api.webrtcRtcReceiveControllerListenError(receiving); }},
      {"RtcReceiveController_listen_files",
       [&] { runToItsEnd(api.webrtcRtcReceiveControllerListenFiles(receiving)); }},
      {"RtcReceiveController_listen_receiving",
       [&] { api.webrtcRtcReceiveControllerListenReceiving(receiving); }},
      {"RtcReceiveController_listen_status",
       [&] { api.webrtcRtcReceiveControllerListenStatus(receiving); }},
      {"RtcReceiveController_send_file_status",
       [&] { runToItsEnd(api.webrtcRtcReceiveControllerSendFileStatus(receiving, {})); }},
      {"RtcReceiveController_send_pin",
       [&] { runToItsEnd(api.webrtcRtcReceiveControllerSendPin(receiving, "1")); }},
      {"RtcReceiveController_send_selection",
       [&] { runToItsEnd(api.webrtcRtcReceiveControllerSendSelection(receiving, {})); }},
      {"RtcSendController_listen_error", [&] { api.webrtcRtcSendControllerListenError(sending); }},
      {"RtcSendController_listen_selected_files",
       [&] { runToItsEnd(api.webrtcRtcSendControllerListenSelectedFiles(sending)); }},
      {"RtcSendController_listen_status",
       [&] { api.webrtcRtcSendControllerListenStatus(sending); }},
      {"RtcSendController_send_file",
       [&] { runToItsEnd(api.webrtcRtcSendControllerSendFile(sending, "f")); }},
      {"RtcSendController_send_pin",
       [&] { runToItsEnd(api.webrtcRtcSendControllerSendPin(sending, "1")); }},
      {"connect", [&] { api.webrtcConnect("ws://127.0.0.1:9", {}, "k", {}); }},
      {"generate_key_pair", [&] { runToItsEnd(api.cryptoGenerateKeyPair()); }},
  };
  for (const auto& [name, operation] : operations) {
    // Cleared for each operation, so exactly one call must be left and calls[0] belongs to the one
    // being tested.
    fake.calls.clear();
    operation();
    ASSERT_EQ(fake.calls.size(), 1u) << name;
    // The row is found by name and only then is its number compared, so an operation wired to its
    // neighbour's number fails under its own name.
    const auto row = std::find_if(std::begin(native::kCoreCalls), std::end(native::kCoreCalls),
                                  [&](const native::CoreCallRow& r) { return r.name == name; });
    ASSERT_NE(row, std::end(native::kCoreCalls)) << name;
    EXPECT_EQ(fake.calls[0].function, native::callNumber(row->call)) << name;
  }
}

TEST_F(NativeCoreApiImplTest, ErrorAndFaultRepliesThrowWithTheNativeText) {
  NativeCoreApiImpl api(binding);
  const RtcReceiveController controller = api.wrapReceiveController(4, 8);
  // The flag says which exception is due: an Error reply must give NativeCoreCallError and a Fault
  // must give NativeCorePanic. The wrong type lands in the other handler and fails on the flag.
  const struct {
    native::ReplyKind kind;
    bool panic;
  } cases[] = {{native::ReplyKind::Error, false}, {native::ReplyKind::Fault, true}};
  for (const auto& c : cases) {
    fake.respond = [&c](const FakeLibrary::Call& call) {
      post(call.port, message(c.kind, [](WireWriter& w) { w.writeText("boom"); }));
    };
    try {
      runOnLoop(api.webrtcRtcReceiveControllerListenFiles(controller));
      // Reached only when nothing was thrown; without it a reply taken for a success would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const NativeCoreCallError& e) {
      EXPECT_FALSE(c.panic);
      EXPECT_STREQ(e.what(), "boom");
    } catch (const NativeCorePanic& e) {
      EXPECT_TRUE(c.panic);
      EXPECT_STREQ(e.what(), "boom");
    }
  }
}

TEST_F(NativeCoreApiImplTest, ListenFilesReadsTheList) {
  NativeCoreApiImpl api(binding);
  const std::vector<core::RTCFileDto> files = {{"1", "a.txt", 3, "text/plain", {}, {}, {}}};
  fake.respond = [&files](const FakeLibrary::Call& call) {
    // Written with the library side's encoder and read back by the api, so the test fails if the
    // two disagree on the order of the fields.
    post(call.port, message(native::ReplyKind::Success,
                            [&files](WireWriter& w) { native::encodeFileDtoList(files, w); }));
  };
  // The temporary controller lives until the whole expression ends, which is after the loop has
  // finished, so its handle stays valid during the call.
  EXPECT_EQ(runOnLoop(api.webrtcRtcReceiveControllerListenFiles(api.wrapReceiveController(4, 8))),
            files);
}

// The sink port is the text after the 8-byte controller handle.
std::int64_t statusSinkPort(const CoreMessage& args) {
  WireReader r(args);
  // The value is not needed, but reading it moves the reader on to the port.
  r.readU64();
  return native::decodeSinkPort(r);
}

asio::awaitable<std::vector<core::RTCStatus>> drain(platform::AsyncStream<core::RTCStatus> s) {
  // The stream is taken by value, so it lives in the coroutine's frame for as long as items are
  // awaited. An error from next() leaves this function and reaches the test through runOnLoop.
  std::vector<core::RTCStatus> items;
  while (auto item = co_await s.next()) items.push_back(*item);
  co_return items;
}

TEST_F(NativeCoreApiImplTest, StatusStreamCarriesItemsUntilItsEnd) {
  NativeCoreApiImpl api(binding);
  const std::size_t portsBefore = BridgePorts::instance().openCount();
  // Items and the end mark go to the sink, and the call's own reply goes to call.port. All of them
  // are posted during the dispatch, before the first next(), so the stream has to keep them until
  // they are read.
  fake.respond = [](const FakeLibrary::Call& call) {
    const std::int64_t sink = statusSinkPort(call.arguments);
    post(sink, message(native::ReplyKind::Success, [](WireWriter& w) {
           native::encodeRtcStatus({core::RTCStatus::Kind::Finished, ""}, w);
         }));
    post(sink, message(native::ReplyKind::Success, [](WireWriter& w) {
           native::encodeRtcStatus({core::RTCStatus::Kind::Error, "x"}, w);
         }));
    post(sink, message(native::ReplyKind::EndOfStream));
    post(call.port, message(native::ReplyKind::Success));
  };
  const auto items =
      runOnLoop(drain(api.webrtcRtcReceiveControllerListenStatus(api.wrapReceiveController(4, 8))));
  EXPECT_EQ(items, (std::vector<core::RTCStatus>{{core::RTCStatus::Kind::Finished, ""},
                                                 {core::RTCStatus::Kind::Error, "x"}}));
  // Both the sink and the reply port must be closed again by now.
  EXPECT_EQ(BridgePorts::instance().openCount(), portsBefore);
}

TEST_F(NativeCoreApiImplTest, StatusTagOutOfRangeIsAnErrorOfTheStream) {
  NativeCoreApiImpl api(binding);
  fake.respond = [](const FakeLibrary::Call& call) {
    // The kind is Success and only the tag 8 is wrong, so the failure has to come from decoding
    // the item. No end mark follows: the error alone must end the wait.
    post(statusSinkPort(call.arguments),
         message(native::ReplyKind::Success, [](WireWriter& w) { w.writeI32(8); }));
  };
  EXPECT_THROW(
      runOnLoop(drain(api.webrtcRtcReceiveControllerListenStatus(api.wrapReceiveController(4, 8)))),
      NativeCorePanic);
}

TEST_F(NativeCoreApiImplTest, ConnectCallbackWrapsTheConnectionAndAnswers) {
  NativeCoreApiImpl api(binding);
  std::vector<std::uint64_t> connections;
  auto messages = api.webrtcConnect("wss://127.0.0.1:1",
                                    {"me", "2.0", std::nullopt, core::SignalingDeviceType::Desktop},
                                    "pem", [&connections](TlSignalingConnection connection) {
                                      connections.push_back(connection.handle().number());
                                      // The second call throws, to show that an exception in the
                                      // callback becomes an answer to the library and does not
                                      // escape into it.
                                      if (connections.size() == 2)
                                        throw std::runtime_error("refused");
                                    });
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].function, 20);
  // Fields are read in the order they were written: sink port, address, client info, key, and the
  // callback's number. The last check makes sure that nothing follows them.
  WireReader r(fake.calls[0].arguments);
  native::decodeSinkPort(r);
  EXPECT_EQ(r.readText(), "wss://127.0.0.1:1");
  EXPECT_EQ(
      native::decodeProposingClientInfo(r),
      (core::ProposingClientInfo{"me", "2.0", std::nullopt, core::SignalingDeviceType::Desktop}));
  EXPECT_EQ(r.readText(), "pem");
  const std::uint64_t callback = r.readU64();
  EXPECT_NO_THROW(r.finish());

  WireWriter handle;
  native::encodeHandleResult({3, 100}, handle);
  // 77 and 78 number the two calls and must come back with their answers. The same handle bytes
  // serve for both.
  ASSERT_TRUE(BridgeHostObjects::call(callback, 77, handle.bytes().data(),
                                      static_cast<std::int32_t>(handle.bytes().size())));
  ASSERT_TRUE(BridgeHostObjects::call(callback, 78, handle.bytes().data(),
                                      static_cast<std::int32_t>(handle.bytes().size())));
  // Two entries, because the callback notes the connection before it throws.
  EXPECT_EQ(connections, (std::vector<std::uint64_t>{3, 3}));
  ASSERT_EQ(fake.callbackOutputs.size(), 2u);
  // A callback that returns normally answers with a single 0 byte. One that throws answers with 1
  // followed by the exception's text, so the first byte is skipped before reading it.
  EXPECT_EQ(fake.callbackOutputs[0], (std::pair<std::int32_t, CoreMessage>{77, {0}}));
  EXPECT_EQ(fake.callbackOutputs[1].first, 78);
  EXPECT_EQ(fake.callbackOutputs[1].second[0], 1);
  const CoreMessage failureText(fake.callbackOutputs[1].second.begin() + 1,
                                fake.callbackOutputs[1].second.end());
  WireReader failure(failureText);
  EXPECT_EQ(failure.readText(), "refused");

  BridgeHostObjects::drop(callback);
  // After the drop the number is unknown and the call is refused, so the null data is of no
  // concern.
  EXPECT_FALSE(BridgeHostObjects::call(callback, 79, nullptr, 0));
}

// The caller a reply wakes may look at the open ports at once (the single-use check of the
// native core test did, and now and then saw its reply port still open).
TEST(BridgePorts, AReplyPortIsClosedBeforeItsReplyIsHandedOn) {
  const std::size_t before = BridgePorts::instance().openCount();
  std::vector<std::size_t> openWhileHandled;
  // The handler notes how many ports are open at the moment it runs, which is what a woken caller
  // would see.
  const std::int64_t port = BridgePorts::instance().openOnce(
      [&](CoreMessage) { openWhileHandled.push_back(BridgePorts::instance().openCount()); });
  EXPECT_EQ(BridgePorts::instance().openCount(), before + 1);
  const std::uint8_t reply[] = {0};
  // The handler runs inside post, so no loop is needed. The second post finds no port and returns
  // false.
  EXPECT_TRUE(BridgePorts::post(port, reply, 1));
  EXPECT_FALSE(BridgePorts::post(port, reply, 1)) << "one reply per port";
  // One entry shows that the handler ran once, and its value equals the count from before the port
  // was opened, so the port was already closed by then.
  EXPECT_EQ(openWhileHandled, (std::vector<std::size_t>{before}));
}

}  // namespace
}  // namespace zt::app
