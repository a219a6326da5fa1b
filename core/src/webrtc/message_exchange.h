#pragma once
// The shared means of talking over a transfer's data channel: an inbox holding every incoming
// message in arrival order (a full inbox holds back the stack's delivery), the nonce reader,
// the two framings of a control message (one text message, or binary chunks closed by the end
// marker "0"), the chunker, and a writer whose binary sends wait while too much is queued.
// Every wait is bounded: a peer that falls silent is an error, not a hang.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/src/async/channel.h"
#include "core/src/crypto/keys.h"
#include "core/src/webrtc/peer_connection.h"

namespace zt::core {

constexpr std::size_t kMessageChannelCapacity = 16;
constexpr std::size_t kChunkSize = 16'384;
inline constexpr std::string_view kEndMarker = "0";
constexpr std::size_t kMinNonceBytes = 16;
constexpr std::size_t kMaxNonceBytes = 128;

struct ExchangeLimits {
  // No message from the peer, or no room in its receive window, for this long: it is gone.
  std::chrono::milliseconds inactivity{std::chrono::seconds(30)};
  // How long the app may take to answer (a PIN, a selection, a file result).
  std::chrono::milliseconds user{std::chrono::minutes(10)};
  // Binary sends wait above the high mark until the queue has drained to the low one
  // (measured best on these machines).
  std::uint64_t bufferedHigh = 1024 * 1024;
  std::uint64_t bufferedLow = 256 * 1024;
};

class TimedOut;
struct InboxWatch;

class MessageInbox {
 public:
  MessageInbox() = default;
  MessageInbox(Receiver<DataChannelMessage> messages, std::chrono::milliseconds inactivity);
  MessageInbox(MessageInbox&&) noexcept;
  MessageInbox& operator=(MessageInbox&&) noexcept;
  ~MessageInbox();
  // The next message; std::nullopt once the channel ended; TimedOut("Peer inactive").
  boost::asio::awaitable<std::optional<DataChannelMessage>> next();
  // For an answer that waits on the peer's user rather than its machine.
  boost::asio::awaitable<std::optional<DataChannelMessage>> next(std::chrono::milliseconds limit);
  // Never waits: appends the binary messages already waiting to `bytes` while it holds less
  // than `limit`; a text message met on the way is kept for the next read. Lets a busy stream
  // hand on many chunks at once instead of waking the reader per chunk.
  void takeReadyBinary(std::string& bytes, std::size_t limit);
  // Drops the channel: the stack's handler stops waiting and discards further messages.
  void close() { _messages.close(); }

 private:
  Receiver<DataChannelMessage> _messages;
  std::chrono::milliseconds _inactivity{};
  // One timer for all waits, armed only when a wait's deadline comes before it: a busy stream
  // waits for nearly every message, and a timer raced per wait cost half the receiver's own CPU.
  std::shared_ptr<InboxWatch> _watch;
  std::optional<DataChannelMessage> _held;  // read ahead by takeReadyBinary
};

// Unread incoming bytes parked beyond a full inbox before the channel is given up.
inline constexpr std::size_t kMaxParkedBytes = 64 * 1024 * 1024;

// Registers the channel's message handler. It never blocks the stack's delivery thread: past
// `capacity` unread messages it parks them in order (up to kMaxParkedBytes, then the inbox
// ends).
MessageInbox openMessageChannel(DataChannel& channel, std::size_t capacity,
                                std::chrono::milliseconds inactivity);

// "Failed to receive nonce", "Expected string message", the reader's error,
// "Failed to decode remote nonce: ..." or "Invalid remote nonce". Consumes one message.
boost::asio::awaitable<Bytes> receiveNonce(MessageInbox& inbox);

// Joins binary payloads up to the next text message (dropped) or the channel's end; past the
// chunked-message cap it throws DataChannelJsonError.
boost::asio::awaitable<std::string> receiveBinaryUntilText(MessageInbox& inbox);

class DataChannelWriter {
 public:
  DataChannelWriter(std::shared_ptr<DataChannel> channel, ExchangeLimits limits);
  ~DataChannelWriter();

  boost::asio::awaitable<void> sendText(std::string text);
  // Waits while more than the high mark is queued; TimedOut("Send buffer did not drain").
  boost::asio::awaitable<void> sendBinary(std::string bytes);
  boost::asio::awaitable<void> sendEndMarker() { return sendText(std::string(kEndMarker)); }
  // The chunked framing: the JSON as binary chunks, then the end marker.
  boost::asio::awaitable<void> sendChunkedMessage(std::string json);
  // Polls every 100 ms until nothing is queued, at most `limit`.
  boost::asio::awaitable<void> waitSendBufferEmpty(std::chrono::milliseconds limit);

  DataChannel& channel() { return *_channel; }
  const ExchangeLimits& limits() const { return _limits; }

 private:
  std::shared_ptr<DataChannel> _channel;
  ExchangeLimits _limits;
  Receiver<DataChannelMessage> _drained;  // one item per low-buffer event
};

using ChunkSender = std::function<boost::asio::awaitable<void>(std::string)>;

// Cuts the stream into chunks of kChunkSize (the last one shorter); nothing follows. Each block
// waits at most `limit`.
boost::asio::awaitable<void> sendByteStream(Receiver<std::string>& blocks, ChunkSender send,
                                            std::chrono::milliseconds limit);
// A control message's JSON as binary chunks; the caller sends the end marker.
boost::asio::awaitable<void> sendJsonBinary(std::string json, ChunkSender send);

}  // namespace zt::core
