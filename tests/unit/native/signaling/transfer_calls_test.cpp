// A whole transfer through the call frame: two connections to the loopback test server, the
// offer (2) and its acceptance (1), statuses, file list, selection, one file sent (18, 6) and
// received (10, 5, 12), then the send controller released. ICE stays on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/src/crypto/keys.h"
#include "native/src/api/handles.h"
#include "native/src/bridge_runtime.h"
#include "native/src/codec.h"
#include "native/src/dispatcher.h"
#include "tests/support/bridge_inbox.h"
#include "tests/support/signaling/test_signaling_server.h"

namespace zt::native {
namespace transfer_calls_test {

using core::RTCStatus;
using test::BridgeInbox;
using Kind = RTCStatus::Kind;
using namespace std::chrono_literals;

// Keeps every connection handle it is given, in order.
struct CollectingHost {
  static inline std::mutex mutex;
  static inline std::vector<std::uint64_t> handles;
  static bool call(std::uint64_t, std::int32_t number, const std::uint8_t* data,
                   std::int32_t length) {
    WireReader reader(data, length, length);
    {
      std::lock_guard lock(mutex);
      // Appended, so the position tells which connection a handle belongs to. That works because
      // the test finishes one connect before it begins the next.
      handles.push_back(decodeHandleResult(reader).number);
    }
    CallbackCalls::instance().deliver(number, {0});
    return true;
  }
  static void drop(std::uint64_t) {}
};

void dispatch(std::int32_t function, std::int64_t port, const Message& args) {
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(args.size() + 1));
  std::memcpy(buffer, args.data(), args.size());
  dispatchApiCall(function, port, buffer, static_cast<std::int32_t>(args.size()),
                  static_cast<std::int32_t>(args.size()));
}

// The reader is built on a pointer into the message, past its kind byte. Callers keep the message
// in a named variable while they read.
WireReader bodyOf(const Message& m) {
  return WireReader(m.data() + 1, static_cast<std::int32_t>(m.size() - 1),
                    static_cast<std::int32_t>(m.size() - 1));
}

// Throws instead of asserting, since gtest's ASSERT macros need a function that returns void. The
// port in the text tells which call got no answer.
Message one(std::int64_t port) {
  // Only the first: a stream's later items may follow.
  auto replies = BridgeInbox::instance().waitFor(port, 1, 0ms);
  if (replies.empty()) throw std::runtime_error("no reply on " + std::to_string(port));
  return replies[0];
}

// Takes the handle out of a success reply, whose kind byte is 0. For another kind it throws with
// the bytes after the kind byte as text, so the test log shows the call's own error.
std::uint64_t handleOf(const Message& reply) {
  if (reply.empty() || reply[0] != 0) {
    throw std::runtime_error("not a success: " + std::string(reply.begin() + 1, reply.end()));
  }
  WireReader r = bodyOf(reply);
  return decodeHandleResult(r).number;
}

// Builds the arguments of a call on a handle: the handle first, then what each writer in rest
// adds, from left to right. T picks the table whose count is raised. As each call gets a count of
// its own, the test can use one handle for many calls and still has its own count to release at
// the end.
template <typename T>
Message withHandle(std::uint64_t handle, auto... rest) {
  HandleTable<T>::instance().retain(handle);  // the count the call takes over
  WireWriter w;
  encodeHandleNumber(handle, w);
  (rest(w), ...);
  return std::move(w).take();
}

// Reads a status stream up to its end marker. The messages count includes that marker: the default
// 4 stands for three statuses and the end.
std::vector<Kind> statusesOf(std::int64_t sink, std::size_t messages = 4) {
  std::vector<Kind> kinds;
  for (const Message& m : BridgeInbox::instance().waitFor(sink, messages)) {
    // Another kind is an error or the end marker, which has no status to decode.
    if (m[0] != 0) break;
    WireReader r = bodyOf(m);
    kinds.push_back(decodeRtcStatus(r).kind);
  }
  return kinds;
}

TEST(TransferCalls, OneFileTravelsFromOfferToFinishedOnBothSides) {
  // Set before the first connection is made, so that both sides of the transfer run with it.
  setenv("ZENTROVE_WEBRTC_LOOPBACK_ICE", "1", 1);
  storePostMessage(&BridgeInbox::post);
  const BridgeHostApi api{&CollectingHost::call, &CollectingHost::drop};
  initHostApi(&api);
  testing::TestSignalingServer server;
  const std::string keyA = core::privateKeyToPem(core::generateSigningKey());
  const std::string keyB = core::privateKeyToPem(core::generateSigningKey());

  // Returns the id the server gave this client. Waiting for the hello also means the callback has
  // stored its handle before the next connect starts, which fixes the order in
  // CollectingHost::handles.
  auto connect = [&](std::int64_t reply, std::int64_t sink, const std::string& key) {
    WireWriter w;
    encodeSinkPort(sink, w);
    w.writeText(server.url());
    encodeProposingClientInfo({"native", "2.1", std::nullopt, std::nullopt}, w);
    w.writeText(key);
    encodeHandleNumber(77, w);
    dispatch(20, reply, std::move(w).take());
    const Message hello = one(sink);
    WireReader r = bodyOf(hello);
    return std::get<core::WsServerHello>(decodeWsServerMessage(r)).client.id;
  };
  connect(9000, 9001, keyA);
  // B's id is kept because A's offer has to name its target. A's own id is not needed: B answers
  // with the offer message it received.
  const core::Uuid idB = connect(9002, 9003, keyB);
  std::uint64_t connA, connB;
  {
    std::lock_guard lock(CollectingHost::mutex);
    ASSERT_EQ(CollectingHost::handles.size(), 2u);
    connA = CollectingHost::handles[0];
    connB = CollectingHost::handles[1];
  }

  core::RTCFileDto file;
  file.id = "f";
  file.fileName = "../evil.bin";
  file.size = 40'000;
  file.fileType = "application/octet-stream";
  std::vector<std::uint8_t> content(40'000);
  // The cast keeps the low eight bits: byte 9 is 279 - 256 = 23. The pattern runs through all 256
  // values before it repeats, so lost or swapped bytes show up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);

  dispatch(2, 9010, withHandle<TlSignalingConnection>(connA, [&](WireWriter& w) {
             encodeTextList({}, w);
             encodeUuid(idB, w);
             w.writeText(keyA);
             encodeExpectingPublicKey(std::nullopt, w);
             encodePinConfig(std::nullopt, w);
             encodeFileDtoList({file}, w);
           }));
  // The offer call replies with its controller before B has accepted: the acceptance is dispatched
  // further down. This leaves time to attach the listeners first.
  const std::uint64_t sendController = handleOf(one(9010));
  auto toSender = [&](std::int32_t function, std::int64_t port, auto write) {
    dispatch(function, port, withHandle<RTCSendController>(sendController, write));
  };
  // Attached before B accepts, so the sender's stream can be expected to start at SdpExchanged.
  toSender(17, 9020, [](WireWriter& w) { encodeSinkPort(9021, w); });
  toSender(15, 9024, [](WireWriter& w) { encodeSinkPort(9025, w); });

  // B's stream: the OFFER after its HELLO.
  const auto bItems = BridgeInbox::instance().waitFor(9003, 2);
  ASSERT_EQ(bItems.size(), 2u);
  WireReader offerReader = bodyOf(bItems[1]);
  const core::WsServerSdpMessage offer =
      std::get<core::WsServerOffer>(decodeWsServerMessage(offerReader)).message;
  // B answers with the decoded offer as it came and signs in with its own key; the reply carries
  // the receive controller.
  dispatch(1, 9030, withHandle<TlSignalingConnection>(connB, [&](WireWriter& w) {
             encodeTextList({}, w);
             encodeWsServerSdpMessage(offer, w);
             w.writeText(keyB);
             encodeExpectingPublicKey(std::nullopt, w);
             encodePinConfig(std::nullopt, w);
           }));
  const std::uint64_t receiveController = handleOf(one(9030));
  auto toReceiver = [&](std::int32_t function, std::int64_t port, auto write) {
    dispatch(function, port, withHandle<RTCReceiveController>(receiveController, write));
  };
  // The UI program's status port takes no item at first: the forwarding goes on all the same.
  BridgeInbox::instance().refuseNext(9041, 1);
  // The refusal is set up before this call, or the first status could slip through and the
  // expected list below would be one longer.
  toReceiver(11, 9040, [](WireWriter& w) { encodeSinkPort(9041, w); });
  toReceiver(8, 9044, [](WireWriter& w) { encodeSinkPort(9045, w); });
  toReceiver(10, 9050, [](WireWriter& w) { encodeSinkPort(9051, w); });
  toReceiver(9, 9060, [](WireWriter&) {});
  // Waiting for the list here means the connection is up and the first listeners are in place
  // before the second ones are tried.
  const Message listReply = one(9060);

  // Second listeners of a stream. The receive controller refuses one on its stream at once: one
  // error item, the end, and a successful call. The send controller lets it wait its turn; it
  // ends without an item once the first stream has ended.
  const struct SecondListener {
    bool onSender;
    std::int32_t function;
    std::int64_t port, sink;
    const char* refusal;  // null: no item at all
  } secondListeners[] = {
      {false, 11, 9042, 9043, "Status stream already listened to"},
      {false, 8, 9046, 9047, "Error stream already listened to"},
      {false, 10, 9052, 9053, "Receiving stream already listened to"},
      {true, 17, 9022, 9023, nullptr},
      {true, 15, 9026, 9027, nullptr},
  };
  for (const SecondListener& second : secondListeners) {
    // Captures second by reference, which holds because the writer runs inside withHandle, before
    // the loop moves on.
    const auto sinkArg = [&second](WireWriter& w) { encodeSinkPort(second.sink, w); };
    if (second.onSender)
      toSender(second.function, second.port, sinkArg);
    else
      toReceiver(second.function, second.port, sinkArg);
    // These listeners are still waiting for the first stream to end, so a check here would block.
    // The loop near the end of the test checks them.
    if (!second.refusal) continue;
    EXPECT_EQ(
        BridgeInbox::instance().waitFor(second.sink, 2),
        (std::vector<Message>{textReply(ReplyKind::Error, second.refusal), endOfStreamReply()}))
        << second.function;
    EXPECT_EQ(BridgeInbox::instance().waitFor(second.port, 1), std::vector<Message>{successReply()})
        << second.function;
  }
  WireReader listReader = bodyOf(listReply);
  const auto listed = decodeFileDtoList(listReader);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].fileName, "../evil.bin");  // naming it safely is the app's part
  // The same id is sent twice on purpose: the sender must report the selection as a single "f".
  toReceiver(14, 9070, [](WireWriter& w) { encodeTextList({"f", "f"}, w); });
  EXPECT_EQ(one(9070), successReply());

  // Asked after the receiver's selection call has succeeded; the reply is the list of ids the
  // sender may now send.
  dispatch(16, 9080, withHandle<RTCSendController>(sendController, [](WireWriter&) {}));
  const Message selectedReply = one(9080);
  ASSERT_EQ(selectedReply[0], 0) << std::string(selectedReply.begin() + 1, selectedReply.end());
  WireReader selectedReader = bodyOf(selectedReply);
  EXPECT_EQ(decodeTextList(selectedReader), std::vector<std::string>{"f"});
  dispatch(18, 9090,
           withHandle<RTCSendController>(sendController, [](WireWriter& w) { w.writeText("f"); }));
  const std::uint64_t fileSender = handleOf(one(9090));
  // The whole content goes out in one call, and its reply is awaited before the file sender is
  // released.
  dispatch(6, 9100,
           withHandle<RTCFileSender>(fileSender, [&](WireWriter& w) { w.writeBytes(content); }));
  EXPECT_EQ(one(9100), successReply());
  HandleTable<RTCFileSender>::instance().release(fileSender);  // the file's end
  // The app lets its send controller go while it still listens to the status: no more files,
  // so the end marker follows and the receiver's stream completes.
  HandleTable<RTCSendController>::instance().release(sendController);

  // The item on the receiving stream is itself a handle, through which the file's bytes are then
  // fetched.
  const Message receiving = one(9051);
  const std::uint64_t fileReceiver = handleOf(receiving);
  dispatch(5, 9110, withHandle<RTCFileReceiver>(fileReceiver, [](WireWriter& w) {
             encodeSinkPort(9111, w);
           }));
  // Two messages for the whole file: all 40,000 bytes in a single block, then the end marker.
  const auto blocks = BridgeInbox::instance().waitFor(9111, 2);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(blocks[0][0], 0) << std::string(blocks[0].begin() + 1, blocks[0].end());
  WireReader blockReader = bodyOf(blocks[0]);
  EXPECT_EQ(blockReader.readBytes(), content);
  EXPECT_EQ(blocks[1], endOfStreamReply());
  toReceiver(12, 9120, [](WireWriter& w) { encodeSendFileResponse({"f", true, std::nullopt}, w); });
  EXPECT_EQ(one(9120), successReply());

  // ElementsAre checks order and number, so a repeated or extra status fails too.
  EXPECT_THAT(statusesOf(9021),
              ::testing::ElementsAre(Kind::SdpExchanged, Kind::Connected, Kind::Finished));
  // The refused first item is lost; the rest came.
  EXPECT_THAT(statusesOf(9041, 3), ::testing::ElementsAre(Kind::Connected, Kind::Finished));
  // Index 4 in total: three statuses and the end. The receiver's stream below has 3, because its
  // first status was refused.
  EXPECT_EQ(BridgeInbox::instance().waitFor(9021, 4).back(), endOfStreamReply());
  EXPECT_EQ(BridgeInbox::instance().waitFor(9041, 3).back(), endOfStreamReply());
  // Checked this late because a listening call replies when its stream is over.
  for (const std::int64_t port : {9020, 9024, 9040, 9044}) {
    EXPECT_EQ(BridgeInbox::instance().waitFor(port, 1), std::vector<Message>{successReply()})
        << port;
  }
  // The sender's second listeners got their turn on a stream that was already finished: an end
  // marker without any item, and a successful call.
  for (const SecondListener& second : secondListeners) {
    if (second.refusal) continue;
    EXPECT_EQ(BridgeInbox::instance().waitFor(second.sink, 1),
              std::vector<Message>{endOfStreamReply()})
        << second.function;
    EXPECT_EQ(BridgeInbox::instance().waitFor(second.port, 1), std::vector<Message>{successReply()})
        << second.function;
  }
  // Gives back the test's own counts. Those of the send controller and the file sender were
  // released earlier, as part of the transfer.
  HandleTable<RTCReceiveController>::instance().release(receiveController);
  HandleTable<RTCFileReceiver>::instance().release(fileReceiver);
  HandleTable<TlSignalingConnection>::instance().release(connA);
  HandleTable<TlSignalingConnection>::instance().release(connB);
  // api is a local variable, so the bridge must let go of it before the test returns.
  initHostApi(nullptr);
}

}  // namespace transfer_calls_test
}  // namespace zt::native
