// connect (20) and update_info (3) through the call frame against the loopback test server:
// the callback's handle, the stream's items and its end before the call's one reply.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/src/crypto/keys.h"
#include "native/src/api/handles.h"
#include "native/src/bridge_runtime.h"
#include "native/src/codec.h"
#include "native/src/dispatcher.h"
#include "tests/support/bridge_inbox.h"
#include "tests/support/signaling/test_signaling_server.h"

namespace zt::native {
namespace {

using core::WsServerHello;
using core::WsServerMessage;
using test::BridgeInbox;
using ::testing::HasSubstr;

constexpr std::int32_t kUpdateInfo = 3;
constexpr std::int32_t kConnect = 20;

// Answers every connection callback with success and keeps the handle it was given.
struct KeepingHost {
  // Static, because BridgeHostApi is filled with plain function pointers that have no object
  // behind them. The mutex is needed because call may run on another thread than the test that
  // reads handle.
  static inline std::mutex mutex;
  static inline std::optional<std::uint64_t> handle;
  static bool call(std::uint64_t, std::int32_t number, const std::uint8_t* data,
                   std::int32_t length) {
    WireReader reader(data, length, length);
    {
      std::lock_guard lock(mutex);
      handle = decodeHandleResult(reader).number;
    }
    // Sent once the handle is stored and the lock given back, so whoever waits for this answer
    // finds the handle in place and can take the mutex.
    CallbackCalls::instance().deliver(number, {0});
    return true;
  }
  static void drop(std::uint64_t) {}
};

void dispatch(std::int32_t function, std::int64_t port, const Message& args) {
  // The extra byte keeps malloc from being asked for zero bytes, which may return null and make
  // the memcpy undefined. It is not counted in the lengths: three bytes of arguments give a block
  // of four and two lengths of 3. The block is not freed here.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(args.size() + 1));
  std::memcpy(buffer, args.data(), args.size());
  dispatchApiCall(function, port, buffer, static_cast<std::int32_t>(args.size()),
                  static_cast<std::int32_t>(args.size()));
}

Message connectArgs(std::int64_t sinkPort, const std::string& uri, const std::string& key) {
  WireWriter w;
  encodeSinkPort(sinkPort, w);
  w.writeText(uri);
  encodeProposingClientInfo({"native", "2.1", std::nullopt, std::nullopt}, w);
  w.writeText(key);
  encodeHandleNumber(77, w);
  return std::move(w).take();
}

// Skips the leading kind byte: a message of 10 bytes gives a reader over bytes 1 to 9. The message
// must hold at least that byte, or the size minus one wraps.
WsServerMessage itemOf(const Message& message) {
  WireReader reader(message.data() + 1, static_cast<std::int32_t>(message.size() - 1),
                    static_cast<std::int32_t>(message.size() - 1));
  return decodeWsServerMessage(reader);
}

class SignalingCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    storePostMessage(&BridgeInbox::post);
    initHostApi(&api);
  }
  // Cleared while api is still a live member; the pointer handed over in SetUp would dangle once
  // the fixture is destroyed.
  void TearDown() override { initHostApi(nullptr); }
  const BridgeHostApi api{&KeepingHost::call, &KeepingHost::drop};
  const std::string key = core::privateKeyToPem(core::generateSigningKey());
};

TEST_F(SignalingCalls, ConnectHandsOverAHandleThatUpdateInfoUsesAndTheStreamOutlivesIt) {
  testing::TestSignalingServer server;
  dispatch(kConnect, 7000, connectArgs(7001, server.url(), key));
  const auto items = BridgeInbox::instance().waitFor(7001, 1);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0][0], 0) << "a success item";
  const WsServerMessage first = itemOf(items[0]);
  ASSERT_TRUE(std::holds_alternative<WsServerHello>(first));
  EXPECT_EQ(std::get<WsServerHello>(first).client.alias, "native");
  std::uint64_t handle = 0;
  {
    std::lock_guard lock(KeepingHost::mutex);
    ASSERT_TRUE(KeepingHost::handle.has_value()) << "the callback came before the item";
    handle = *KeepingHost::handle;
  }

  auto& table = HandleTable<TlSignalingConnection>::instance();
  table.retain(handle);  // the count the call takes over
  WireWriter update;
  encodeHandleNumber(handle, update);
  encodeAnnouncedClientInfo({"renamed", "2.1", std::nullopt, std::nullopt, "token"}, update);
  dispatch(kUpdateInfo, 7002, std::move(update).take());
  EXPECT_EQ(BridgeInbox::instance().waitFor(7002, 1), std::vector<Message>{successReply()});
  EXPECT_THAT(server.textFramesReceived(),
              ::testing::Contains(HasSubstr(R"({"type":"UPDATE","info":{"alias":"renamed")")));

  // The UI program lets its handle go: the stream goes on until the server closes the socket,
  // then it ends, then the reply.
  table.release(handle);
  // Exactly one message means the hello is still alone on the port; an end marker would have made
  // it two.
  EXPECT_EQ(BridgeInbox::instance().waitFor(7001, 1, std::chrono::milliseconds(500)).size(), 1u)
      << "the stream went on";
  // The connect call replies once, after its stream has ended, so nothing may be here yet.
  EXPECT_EQ(BridgeInbox::instance().waitFor(7000, 0, std::chrono::milliseconds(300)).size(), 0u);
  server.closeAll();
  // The inbox keeps what it has already handed out, so the count is a total: the hello, then the
  // end marker.
  EXPECT_EQ(BridgeInbox::instance().waitFor(7001, 2).back(), endOfStreamReply());
  EXPECT_EQ(BridgeInbox::instance().waitFor(7000, 1), std::vector<Message>{successReply()});
}

TEST_F(SignalingCalls, FailuresAreOneErrorItemAndTheEndThenTheReply) {
  testing::TestSignalingServer server;
  // In the first two cases the failure travels in the stream alone and the call itself succeeds.
  // In the third the reply is a fault as well, while the stream still shows one error item and the
  // end.
  const struct {
    std::string name;
    std::string uri;
    std::string key;
    std::string error;
    ReplyKind reply;
  } cases[] = {
      {"InvalidKey", server.url(), "no key", "Invalid private key", ReplyKind::Success},
      {"Refused", "ws://127.0.0.1:9/v1/ws", key, "Connection refused", ReplyKind::Success},
      {"CloseBeforeHello", server.url("/close-before-hello"), key,
       "The signaling server closed the connection before its hello", ReplyKind::Fault},
  };
  // Each case takes two fresh ports, reply then sink: 7101 and 7102, 7103 and 7104, 7105 and 7106.
  // The inbox keeps earlier messages, so a reused port would mix two cases.
  std::int64_t port = 7100;
  for (const auto& c : cases) {
    const std::int64_t reply = ++port;
    const std::int64_t sink = ++port;
    dispatch(kConnect, reply, connectArgs(sink, c.uri, c.key));
    const auto replies = BridgeInbox::instance().waitFor(reply, 1);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0][0], static_cast<std::uint8_t>(c.reply)) << c.name;
    // Posted before the reply.
    const auto items = BridgeInbox::instance().waitFor(sink, 2, std::chrono::milliseconds(0));
    EXPECT_EQ(items,
              (std::vector<Message>{textReply(ReplyKind::Error, c.error), endOfStreamReply()}))
        << c.name;
  }
}

}  // namespace
}  // namespace zt::native
