/*
 * Exercises the message layer over a data channel: cutting and joining of chunks, the nonce
 * reader, the inbox and the writer. Incoming messages are pushed through the fake channel into an
 * inbox made by openMessageChannel, then read by coroutines run from the test thread. Outgoing
 * ones go through a sink or a DataChannelWriter and are read back from the fake's list. Several
 * tests use a second thread or strand, because they are about what happens while one side waits
 * for the other.
 */
#include "core/src/webrtc/message_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/src/webrtc/bounded_wait.h"
#include "core/src/webrtc/data_channel_json.h"
#include "platform/codec/base64.h"
#include "tests/support/eventually.h"
#include "tests/unit/core/webrtc/fake_data_channel.h"

namespace zt::core {
namespace {

using namespace std::chrono_literals;
using test::errorOf;
using test::FakeDataChannel;
using test::runCore;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

asio::awaitable<void> sendJsonAsChunks(std::string json, FakeDataChannel* channel) {
  co_await sendJsonBinary(std::move(json), [channel](std::string chunk) -> asio::awaitable<void> {
    channel->sendBinary(chunk);
    co_return;
  });
}

asio::awaitable<void> streamBlocks(std::vector<std::size_t> sizes, FakeDataChannel* channel) {
  // The extra slot keeps the capacity above zero when there are no blocks.
  auto [tx, rx] = makeChannel<std::string>(sizes.size() + 1);
  for (std::size_t size : sizes) {
    std::string block(size, 'b');
    tx.trySend(block);
  }
  // Ends the stream, so that the sender can flush its remainder and return.
  tx.reset();
  co_await sendByteStream(
      rx,
      [channel](std::string chunk) -> asio::awaitable<void> {
        channel->sendBinary(chunk);
        co_return;
      },
      5s);
}

TEST(MessageExchange, JsonAndByteStreamsAreCutIntoFullChunksAndOneRest) {
  struct Case {
    std::vector<std::size_t> blocks;
    std::vector<std::size_t> messages;
  };
  // Block borders do not show in the output: 1 + 40,000 bytes leave as two chunks of 16,384 and
  // one of 7,233. An exact multiple leaves no empty chunk behind, and an empty stream sends
  // nothing.
  const std::vector<Case> cases = {
      {{100}, {100}},
      {{16'384}, {16'384}},
      {{16'385}, {16'384, 1}},
      {{}, {}},
      {{10'000, 10'000, 10'000}, {16'384, 13'616}},
      {{1, 40'000}, {16'384, 16'384, 7'233}},
  };
  for (const Case& c : cases) {
    FakeDataChannel streamed;
    runCore(streamBlocks(c.blocks, &streamed));
    EXPECT_THAT(streamed.sentSizes(), ElementsAreArray(c.messages));
    // The JSON sender takes one string, so only cases with a single block have a counterpart
    // there.
    if (c.blocks.size() != 1) continue;
    FakeDataChannel json;
    runCore(sendJsonAsChunks(std::string(c.blocks[0], '{'), &json));
    EXPECT_THAT(json.sentSizes(), ElementsAreArray(c.messages));
    for (const auto& m : json.sent()) EXPECT_FALSE(m.isText);
  }
}

// The count is of raw bytes before encoding, which is what the length check applies to; the text
// itself is longer.
std::string nonceText(std::size_t bytes) {
  return writeMessage(RTCNonceMessage{
      platform::codec::base64UrlEncode(Bytes(bytes, 7), platform::codec::Base64Padding::omit)});
}

TEST(MessageExchange, NonceReaderChecksKindEncodingAndLength) {
  struct Case {
    DataChannelMessage message;
    std::string error;  // empty: accepted
  };
  // Lengths of 16 and 128 bytes are the accepted ends of the range, 15 and 129 the first ones
  // outside. The padded text has to fail as a decoding error rather than a length error.
  const std::vector<Case> cases = {
      {{nonceText(16), true}, ""},
      {{nonceText(128), true}, ""},
      {{nonceText(15), true}, "Invalid remote nonce"},
      {{nonceText(129), true}, "Invalid remote nonce"},
      {{"{\"nonce\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}", true}, "Failed to decode remote nonce: "},
      {{nonceText(16), false}, "Expected string message"},
  };
  for (const Case& c : cases) {
    FakeDataChannel channel;
    MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
    channel.deliver(c.message);
    // Queued behind the nonce to show that the reader leaves it alone, on failure as well as on
    // success.
    channel.deliverText("next");
    if (c.error.empty()) {
      EXPECT_EQ(runCore(receiveNonce(inbox)).size(),
                nonceText(16) == c.message.payload ? 16u : 128u);
    } else {
      EXPECT_THAT(errorOf(receiveNonce(inbox)), HasSubstr(c.error));
    }
    // Exactly one message was consumed.
    EXPECT_EQ(runCore(inbox.next())->payload, "next");
  }
}

TEST(MessageExchange, NonceReaderFailsWhenTheChannelEnds) {
  MessageInbox inbox;
  {
    // Its destruction at the end of this block drops the message handler it held, and the inbox
    // that outlives it must then report an end instead of waiting.
    FakeDataChannel channel;
    inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
  }
  EXPECT_EQ(errorOf(receiveNonce(inbox)), "Failed to receive nonce");
}

TEST(MessageExchange, BinaryIsJoinedUpToAnyTextMessage) {
  FakeDataChannel channel;
  MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
  channel.deliverBinary("{\"a\":");
  channel.deliverBinary("1}");
  channel.deliverText("x");  // any text ends it, not only "0"
  channel.deliverText("0");
  channel.deliverBinary("late");
  // The first call consumes the \"x\" along with the two parts. The second therefore meets \"0\"
  // at once and returns an empty string, leaving \"late\" in the inbox.
  EXPECT_EQ(runCore(receiveBinaryUntilText(inbox)), "{\"a\":1}");
  EXPECT_EQ(runCore(receiveBinaryUntilText(inbox)), "");  // text first
  EXPECT_EQ(runCore(inbox.next())->payload, "late");
}

TEST(MessageExchange, WaitingBinaryIsTakenInOneBatchUpToTheLimitOrTheNextText) {
  FakeDataChannel channel;
  MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
  for (const char* part : {"a", "bb", "ccc", "dddd"}) channel.deliverBinary(part);
  channel.deliverText("end");
  channel.deliverBinary("after");

  std::string batch = "first";
  // The limit counts what the batch already holds: 5 bytes of \"first\", then 1 and 2 more, make
  // 8, so \"ccc\" stays for the next call.
  inbox.takeReadyBinary(batch, 8);
  EXPECT_EQ(batch, "firstabb") << "stops once the limit is reached";
  batch.clear();
  inbox.takeReadyBinary(batch, 1024);
  EXPECT_EQ(batch, "cccdddd") << "stops at the text";
  inbox.takeReadyBinary(batch, 1024);
  EXPECT_EQ(batch, "cccdddd") << "the held text is not passed";
  EXPECT_EQ(runCore(inbox.next())->payload, "end");
  EXPECT_EQ(runCore(inbox.next())->payload, "after");
  batch.clear();
  inbox.takeReadyBinary(batch, 1024);  // nothing waiting: returns at once
  EXPECT_EQ(batch, "");
}

TEST(MessageExchange, ChunkedMessageOverTheCapFails) {
  FakeDataChannel channel;
  MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
  std::thread peer([&] {
    // The condition is <=, so one more chunk is sent than fits under the cap. No text message
    // follows, which means the reader can stop only by refusing the size.
    for (std::size_t sent = 0; sent <= kMaxChunkedMessageBytes; sent += kChunkSize) {
      channel.deliverBinary(std::string(kChunkSize, 'x'));
    }
  });
  EXPECT_THROW(runCore(receiveBinaryUntilText(inbox)), DataChannelJsonError);
  inbox.close();  // lets a delivery that waits for room go
  peer.join();
}

TEST(MessageExchange, FullInboxNeverHoldsTheDeliveringThreadAndKeepsOrder) {
  FakeDataChannel channel;
  MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
  std::atomic<int> delivered{0};
  // The stack's streaming thread: every delivery returns although nothing is read.
  std::thread peer([&] {
    for (int i = 0; i < 40; ++i) {
      channel.deliverText(std::to_string(i));
      ++delivered;
    }
  });
  // Polled with a deadline rather than joined at once, so that a blocked delivery shows as a
  // failed expectation first.
  EXPECT_TRUE(testing::eventually([&] { return delivered == 40; }, 2s));
  peer.join();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(runCore(inbox.next())->payload, std::to_string(i));
}

TEST(MessageExchange, PeerFloodingAnUnreadInboxLosesTheChannelNotAMessage) {
  FakeDataChannel channel;
  MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
  const std::size_t block = 1024 * 1024;
  // More than the inbox can queue and park together: the capacity in messages, the parked bytes in
  // 1 MiB blocks, and four to spare.
  const std::size_t count = kMessageChannelCapacity + kMaxParkedBytes / block + 4;
  for (std::size_t i = 0; i < count; ++i) {
    // The index at the front identifies the message; index and filler together stay just under 1
    // MiB.
    channel.deliverBinary(std::to_string(i) + std::string(block - 8, 'x'));
  }
  // What arrives is an unbroken prefix in order, then the end.
  std::size_t read = 0;
  while (auto message = runCore(inbox.next())) {
    EXPECT_EQ(message->payload.substr(0, std::to_string(read).size()), std::to_string(read));
    ++read;
  }
  // At least a full inbox is still readable after the flood, while fewer than were sent shows that
  // the excess ended the channel.
  EXPECT_GE(read, kMessageChannelCapacity);
  EXPECT_LT(read, count);
}

TEST(MessageExchange, SilentPeerTimesOutAndDroppedInboxDiscards) {
  FakeDataChannel channel;
  MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 100ms);
  EXPECT_EQ(errorOf(inbox.next()), "Peer inactive");
  inbox.close();
  // Delivered after close, with no reader left to make room.
  for (int i = 0; i < 20; ++i) channel.deliverText("x");  // never blocks
}

// One reader task, as a protocol reads: a steady stream with gaps under the limit, then a
// silence; a long wait answered, then a short one.
asio::awaitable<std::vector<std::string>> readWithLimits(MessageInbox* inbox, int streamed) {
  std::vector<std::string> outcomes;
  // Turns a message, an end or a timeout into one entry, so that a timeout does not stop the
  // sequence.
  auto read = [&](std::chrono::milliseconds limit) -> asio::awaitable<void> {
    try {
      std::optional<DataChannelMessage> message = co_await inbox->next(limit);
      outcomes.push_back(message ? message->payload : "end");
    } catch (const TimedOut& e) {
      outcomes.push_back(e.what());
    }
  };
  // One read more than there are messages: with 12 streamed, the 13th runs into the silence and
  // times out.
  for (int i = 0; i <= streamed; ++i) co_await read(150ms);
  co_await read(10min);
  // The wait before this had a limit of ten minutes. If that deadline stayed in force, the next
  // 150 ms wait would overrun; two seconds leaves slack for a slow machine.
  const auto started = std::chrono::steady_clock::now();
  co_await read(150ms);
  if (std::chrono::steady_clock::now() - started > 2s) outcomes.push_back("waited too long");
  co_return outcomes;
}

TEST(MessageExchange, EachWaitTimesOutAtItsOwnLimitHoweverBusyTheInboxWas) {
  FakeDataChannel channel;
  MessageInbox inbox = openMessageChannel(channel, kMessageChannelCapacity, 5s);
  // 12 messages take about 600 ms, several times the 150 ms limit, though no single gap reaches
  // it.
  constexpr int kStreamed = 12;  // 50 ms apart: the first wait's deadline passes mid-stream
  auto reading = asio::co_spawn(CoreRuntime::instance().newStrand(),
                                readWithLimits(&inbox, kStreamed), asio::use_future);
  for (int i = 0; i < kStreamed; ++i) {
    std::this_thread::sleep_for(50ms);
    channel.deliverBinary(std::to_string(i));
  }
  // The 13th read uses up about 150 ms of this, leaving some 250 ms for the long wait to be under
  // way before \"late\" arrives.
  std::this_thread::sleep_for(400ms);  // the silence
  channel.deliverText("late");         // answers the long wait
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  std::vector<std::string> expected;
  for (int i = 0; i < kStreamed; ++i) expected.push_back(std::to_string(i));
  expected.insert(expected.end(), {"Peer inactive", "late", "Peer inactive"});
  EXPECT_EQ(reading.get(), expected);
}

asio::awaitable<void> sendThrough(DataChannelWriter* writer, std::string bytes) {
  co_await writer->sendBinary(std::move(bytes));
}

TEST(MessageExchange, BinarySendsWaitWhileTheQueueIsAboveTheHighMark) {
  auto channel = std::make_shared<FakeDataChannel>();
  ExchangeLimits limits;
  DataChannelWriter writer(channel, limits);
  // One byte above the mark is enough to hold a send back.
  channel->buffered = limits.bufferedHigh + 1;
  auto sending = asio::co_spawn(CoreRuntime::instance().newStrand(), sendThrough(&writer, "x"),
                                asio::use_future);
  // The send must still be pending here, with nothing recorded on the channel.
  EXPECT_EQ(sending.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(channel->sent().empty());
  // Empties the queue and calls the low-amount handler, after which the held send has to finish.
  channel->drain();
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
  sending.get();
  EXPECT_EQ(channel->sent().size(), 1u);

  // A queue that never drains is a gone peer.
  limits.inactivity = 200ms;
  // Built after the limit was shortened, so this writer gives up after 200 ms. The amount is
  // raised again and drain is not called.
  DataChannelWriter stuck(channel, limits);
  channel->buffered = limits.bufferedHigh + 1;
  EXPECT_EQ(errorOf(sendThrough(&stuck, "y")), "Send buffer did not drain");
}

}  // namespace
}  // namespace zt::core
