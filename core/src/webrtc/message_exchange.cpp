#include "core/src/webrtc/message_exchange.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <mutex>

#include "core/src/async/core_runtime.h"
#include "core/src/crypto/core_error.h"
#include "core/src/crypto/token.h"
#include "core/src/webrtc/bounded_wait.h"
#include "core/src/webrtc/data_channel_json.h"

namespace zt::core {

namespace {

constexpr auto kDrainPoll = std::chrono::milliseconds(100);

}  // namespace

// The deadline of an inbox's wait in progress, and the timer that ends it. Touched only on the
// executor of the task reading the inbox (the timer's handlers run there too).
struct InboxWatch {
  explicit InboxWatch(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
  asio::cancellation_signal signal;
  std::chrono::steady_clock::time_point deadline;  // of the wait in progress
  std::optional<std::chrono::steady_clock::time_point> armedFor;
  std::uint64_t generation = 0;  // of the timer's latest arming
  bool waiting = false;
  bool expired = false;  // the wait in progress passed its deadline
};

namespace {

void armWatch(const std::shared_ptr<InboxWatch>& watch, std::chrono::steady_clock::time_point at) {
  watch->armedFor = at;
  const std::uint64_t generation = ++watch->generation;
  watch->timer.expires_at(at);
  std::weak_ptr<InboxWatch> weak = watch;
  watch->timer.async_wait([weak, generation](const boost::system::error_code&) {
    auto watch = weak.lock();
    if (!watch || watch->generation != generation) return;  // gone, or armed again since
    watch->armedFor.reset();
    // An earlier wait's deadline: the next one is left unwatched until it waits.
    if (!watch->waiting) return;
    if (std::chrono::steady_clock::now() < watch->deadline) {
      armWatch(watch, watch->deadline);
      return;
    }
    watch->expired = true;
    watch->signal.emit(asio::cancellation_type::terminal);
  });
}

}  // namespace

MessageInbox::MessageInbox(Receiver<DataChannelMessage> messages,
                           std::chrono::milliseconds inactivity)
    : _messages(std::move(messages)), _inactivity(inactivity) {}

MessageInbox::MessageInbox(MessageInbox&&) noexcept = default;
MessageInbox& MessageInbox::operator=(MessageInbox&&) noexcept = default;

MessageInbox::~MessageInbox() {
  // Lets a pending timer's handler go now instead of at the deadline.
  if (_watch) _watch->timer.cancel();
}

asio::awaitable<std::optional<DataChannelMessage>> MessageInbox::next() {
  co_return co_await next(_inactivity);
}

asio::awaitable<std::optional<DataChannelMessage>> MessageInbox::next(
    std::chrono::milliseconds limit) {
  if (_held) {
    std::optional<DataChannelMessage> held = std::move(_held);
    _held.reset();
    co_return held;
  }
  if (auto ready = _messages.tryReceive()) co_return std::move(*ready);
  // Apart from the co_await: g++ 12 mishandles a make_shared around one.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The timer's handlers must run where the waits do; a reader on another executor gets a
  // watch of its own.
  if (!_watch || _watch->timer.get_executor() != executor) {
    if (_watch) _watch->timer.cancel();
    _watch = std::make_shared<InboxWatch>(executor);
  }
  std::shared_ptr<InboxWatch> watch = _watch;
  watch->deadline = std::chrono::steady_clock::now() + limit;
  watch->waiting = true;
  watch->expired = false;
  if (!watch->armedFor || *watch->armedFor > watch->deadline) armWatch(watch, watch->deadline);
  std::optional<DataChannelMessage> message;
  try {
    message = co_await _messages.receive(watch->signal.slot());
  } catch (const boost::system::system_error& e) {
    watch->waiting = false;
    if (e.code() == asio::error::operation_aborted && watch->expired) {
      throw TimedOut("Peer inactive");
    }
    throw;
  }
  watch->waiting = false;
  co_return message;
}

void MessageInbox::takeReadyBinary(std::string& bytes, std::size_t limit) {
  while (!_held && bytes.size() < limit) {
    std::optional<std::optional<DataChannelMessage>> ready = _messages.tryReceive();
    if (!ready || !*ready) return;  // nothing waiting, or the end (the next read sees it)
    if ((*ready)->isText) {
      _held = std::move(**ready);
      return;
    }
    bytes += (*ready)->payload;
  }
}

namespace {

// Messages the stack delivered while the inbox was full, waiting in arrival order. The stack
// calls the message handler on a GStreamer streaming thread, which must never wait: a waiting
// thread stalls the pipeline and makes stopping it hang. So a full inbox parks messages here and
// one drain task on the core runtime moves them on as room appears. The peer's own send gate and
// the SCTP window keep this small; a peer that floods past the cap while nothing is read loses
// the channel (the protocol sees its end: never a silent gap).
struct ParkedMessages {
  std::mutex mutex;
  std::optional<Sender<DataChannelMessage>> sender;
  std::deque<DataChannelMessage> queue;
  std::size_t bytes = 0;
  bool draining = false;

  void giveUpLocked() {
    queue.clear();
    bytes = 0;
    sender.reset();
  }
};

asio::awaitable<void> drainParked(std::shared_ptr<ParkedMessages> parked) {
  while (true) {
    DataChannelMessage message;
    std::optional<Sender<DataChannelMessage>> sender;
    {
      std::lock_guard lock(parked->mutex);
      if (parked->queue.empty() || !parked->sender) {
        parked->draining = false;
        co_return;
      }
      message = std::move(parked->queue.front());
      parked->queue.pop_front();
      parked->bytes -= message.payload.size();
      sender = parked->sender;
    }
    try {
      co_await sender->send(std::move(message));
    } catch (const std::exception&) {
      // Nobody reads any more: the rest is discarded as well.
      std::lock_guard lock(parked->mutex);
      parked->giveUpLocked();
      parked->draining = false;
      co_return;
    }
  }
}

}  // namespace

MessageInbox openMessageChannel(DataChannel& channel, std::size_t capacity,
                                std::chrono::milliseconds inactivity) {
  auto [sender, receiver] = makeChannel<DataChannelMessage>(capacity);
  auto parked = std::make_shared<ParkedMessages>();
  parked->sender = std::move(sender);
  channel.setOnMessage([parked](DataChannelMessage message) {
    std::lock_guard lock(parked->mutex);
    if (!parked->sender) return;  // nobody reads any more, or the peer flooded
    // Straight into the inbox only when nothing is parked, so arrival order holds.
    if (!parked->draining) {
      const TrySend sent = parked->sender->trySend(message);
      if (sent == TrySend::Sent) return;
      if (sent == TrySend::Closed) {
        parked->giveUpLocked();
        return;
      }
    }
    parked->bytes += message.payload.size();
    parked->queue.push_back(std::move(message));
    if (parked->bytes > kMaxParkedBytes) {
      parked->giveUpLocked();
      return;
    }
    if (!parked->draining) {
      parked->draining = true;
      asio::co_spawn(CoreRuntime::instance().executor(), drainParked(parked), asio::detached);
    }
  });
  return MessageInbox(std::move(receiver), inactivity);
}

asio::awaitable<Bytes> receiveNonce(MessageInbox& inbox) {
  std::optional<DataChannelMessage> message = co_await inbox.next();
  if (!message) throw CoreError("Failed to receive nonce");
  if (!message->isText) throw CoreError("Expected string message");
  const RTCNonceMessage nonce = readNonceMessage(message->payload);
  Bytes bytes;
  try {
    bytes = decodeBase64url(nonce.nonce);
  } catch (const std::exception& e) {
    throw CoreError(std::string("Failed to decode remote nonce: ") + e.what());
  }
  if (bytes.size() < kMinNonceBytes || bytes.size() > kMaxNonceBytes) {
    throw CoreError("Invalid remote nonce");
  }
  co_return bytes;
}

asio::awaitable<std::string> receiveBinaryUntilText(MessageInbox& inbox) {
  std::string joined;
  while (true) {
    std::optional<DataChannelMessage> message = co_await inbox.next();
    if (!message || message->isText) break;
    appendMessageChunk(joined, message->payload);
  }
  co_return joined;
}

DataChannelWriter::DataChannelWriter(std::shared_ptr<DataChannel> channel, ExchangeLimits limits)
    : _channel(std::move(channel)), _limits(limits) {
  auto [sender, receiver] = makeChannel<DataChannelMessage>(1);
  _drained = std::move(receiver);
  _channel->setOnBufferedAmountLow(_limits.bufferedLow, [sender = std::move(sender)] {
    DataChannelMessage signal;
    sender.trySend(signal);  // one pending wake-up is enough
  });
}

DataChannelWriter::~DataChannelWriter() {
  _channel->setOnBufferedAmountLow(0, [] {});
}

asio::awaitable<void> DataChannelWriter::sendText(std::string text) {
  _channel->sendText(text);
  co_return;
}

asio::awaitable<void> DataChannelWriter::sendBinary(std::string bytes) {
  // webrtcbin has no back-pressure of its own: without this gate a fast sender queues the
  // whole file in memory.
  const auto deadline = std::chrono::steady_clock::now() + _limits.inactivity;
  while (_channel->bufferedAmount() > _limits.bufferedHigh) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw TimedOut("Send buffer did not drain");
    // The low event may have fired before this wait began: re-read after a short slice too.
    const auto slice = std::min(left, std::chrono::milliseconds(kDrainPoll));
    try {
      co_await receiveWithin(_drained, slice, "");
    } catch (const TimedOut&) {
    }
  }
  _channel->sendBinary(std::move(bytes));
}

asio::awaitable<void> DataChannelWriter::sendChunkedMessage(std::string json) {
  ChunkSender send = [this](std::string chunk) { return sendBinary(std::move(chunk)); };
  co_await sendJsonBinary(std::move(json), send);
  co_await sendEndMarker();
}

asio::awaitable<void> DataChannelWriter::waitSendBufferEmpty(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (_channel->bufferedAmount() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) throw TimedOut("Send buffer did not drain");
    timer.expires_after(kDrainPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> sendByteStream(Receiver<std::string>& blocks, ChunkSender send,
                                     std::chrono::milliseconds limit) {
  std::string pending;
  pending.reserve(kChunkSize);
  while (true) {
    std::optional<std::string> block = co_await receiveWithin(blocks, limit, "File data stalled");
    if (!block) break;
    std::size_t offset = 0;
    // Top up what is held back first, then send whole chunks straight from the block.
    if (!pending.empty()) {
      const std::size_t take = std::min(kChunkSize - pending.size(), block->size());
      pending.append(*block, 0, take);
      offset = take;
      if (pending.size() < kChunkSize) continue;
      std::string chunk = std::move(pending);
      pending.clear();
      pending.reserve(kChunkSize);
      co_await send(std::move(chunk));
    }
    while (block->size() - offset >= kChunkSize) {
      std::string chunk = block->substr(offset, kChunkSize);
      offset += kChunkSize;
      co_await send(std::move(chunk));
    }
    pending.append(*block, offset, std::string::npos);
  }
  if (!pending.empty()) co_await send(std::move(pending));
}

asio::awaitable<void> sendJsonBinary(std::string json, ChunkSender send) {
  for (std::size_t offset = 0; offset < json.size(); offset += kChunkSize) {
    std::string chunk = json.substr(offset, kChunkSize);
    co_await send(std::move(chunk));
  }
}

}  // namespace zt::core
