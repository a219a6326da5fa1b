/*
 * Runs whole file transfers inside one process: a sending and a receiving session, joined by an
 * in-memory signaling object, with loopback ICE switched on. The offer is taken from the relay and
 * handed to the receiving session, whose answer travels back through the relay to the handler the
 * sender registered. Small coroutines play the apps at the other ends of the session channels,
 * choosing the file, feeding its bytes and collecting them. The tests compare error texts, status
 * order and received bytes, and also cover a receiver that leaves, an immediate answer and a
 * failing element.
 */
#include "core/src/webrtc/transfer_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/src/webrtc/file_byte_pump.h"
#include "core/src/webrtc/sdp_compression.h"
#include "tests/support/gst/webrtc_faults.h"
#include "tests/unit/core/webrtc/fake_data_channel.h"

namespace zt::core {
namespace {

using namespace std::chrono_literals;
using test::runCore;
using ::testing::ElementsAre;
using Kind = RTCStatus::Kind;

// Carries the offer to the test and the answer to the sender's handler, in either order.
class Relay final : public SdpSignaling {
 public:
  // Queues the offer with trySend and finishes without waiting for a reader; the test thread picks
  // it up from offersRx.
  asio::awaitable<void> sendOffer(std::string sessionId, Uuid, std::string sdp) override {
    WsServerSdpMessage offer;
    offer.sessionId = std::move(sessionId);
    offer.sdp = std::move(sdp);
    offers.trySend(offer);
    co_return;
  }
  // An answer that finds no handler is parked under its session id until onAnswer asks for it.
  // Otherwise the handler is taken out of the map first, so one registration receives at most one
  // answer.
  asio::awaitable<void> sendAnswer(std::string sessionId, Uuid, std::string sdp) override {
    WsServerSdpMessage answer;
    answer.sessionId = sessionId;
    answer.sdp = std::move(sdp);
    std::function<void(const WsServerSdpMessage&)> handler;
    {
      std::lock_guard lock(_mutex);
      auto it = _handlers.find(sessionId);
      if (it == _handlers.end()) {
        _pending[sessionId] = answer;
        co_return;
      }
      handler = std::move(it->second);
      _handlers.erase(it);
    }
    // Called after the lock is released: a handler that calls back into the relay would otherwise
    // deadlock on the non-recursive mutex.
    handler(answer);
  }
  void onAnswer(std::string sessionId,
                std::function<void(const WsServerSdpMessage&)> handler) override {
    std::optional<WsServerSdpMessage> pending;
    {
      // Looking for a parked answer and registering the handler share one lock. Otherwise an
      // answer could arrive between the two steps and be parked with nobody left to collect it.
      std::lock_guard lock(_mutex);
      auto it = _pending.find(sessionId);
      if (it == _pending.end()) {
        _handlers[sessionId] = std::move(handler);
        return;
      }
      pending = it->second;
      _pending.erase(it);
    }
    handler(*pending);
  }

  Sender<WsServerSdpMessage> offers;
  Receiver<WsServerSdpMessage> offersRx;
  Relay() { std::tie(offers, offersRx) = makeChannel<WsServerSdpMessage>(4); }

 private:
  std::mutex _mutex;
  // Both maps are guarded by _mutex, and a session id is in at most one of them: whichever of
  // answer and handler comes second consumes the first instead of being stored.
  std::map<std::string, std::function<void(const WsServerSdpMessage&)>> _handlers;
  std::map<std::string, WsServerSdpMessage> _pending;
};

// Turns a task's failure into its message, so the caller gets plain text from a future or runCore.
// The empty string stands for success; an exception not derived from std::exception still passes
// through.
asio::awaitable<std::string> errorText(asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    co_return e.what();
  }
  co_return "";
}

// Receives until the channel reports its end, so the senders have to be gone first: a copy still
// held by the caller would keep this blocked after the last buffered item.
template <typename T>
std::vector<T> drainAll(Receiver<T>& rx) {
  std::vector<T> items;
  while (auto item = runCore(rx.receive())) items.push_back(std::move(*item));
  return items;
}

struct SessionOutcome {
  std::string senderError, receiverError;
  std::vector<Kind> senderStatuses, receiverStatuses;
  // Stays empty when the receiving app stops early, because only the path that reads to the end
  // appends to it.
  std::string received;
};

// One file of `size` bytes; the receiving app stops reading after `receiverReads` blocks.
SessionOutcome transferThroughSessions(std::size_t size, std::size_t receiverReads) {
  auto relay = std::make_shared<Relay>();
  ExchangeLimits limits;
  // Both limits stay far below the 60 s waits at the end of this function.
  limits.inactivity = 3s;
  limits.user = 10s;
  SessionOptions options;
  options.connection.loopbackIce = true;
  auto key = std::make_shared<SigningKey>(generateSigningKey());
  const std::string content(size, 'z');
  SessionOutcome outcome;

  // Nobody reads the statuses until both sessions are over, so the buffer has to hold all of them;
  // a successful run produces three per side.
  auto [sStatus, sStatusRx] = makeChannel<RTCStatus>(64);
  auto [sPins, sPinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [selectedTx, selectedRx] = makeOneShot<std::set<std::string>>();
  auto [requestTx, requestRx] = makeChannel<OutgoingFile>(1);
  auto [sErrors, sErrorsRx] = makeChannel<RTCFileError>(64);
  RTCFileDto dto;
  dto.id = "f";
  dto.fileName = "f.bin";
  dto.size = size;
  dto.fileType = "application/octet-stream";
  // The status and error senders are passed without a move, so this function keeps its own; the
  // other ends belong to the session from here on.
  SendProtocolEnds sEnds{sStatus, std::move(sPins), std::move(selectedTx), std::move(requestRx),
                         sErrors};
  ProtocolIdentity identity{key, nullptr, std::nullopt, {}, limits};
  // Started before there is a receiver, because the receiving session needs this session's offer
  // as its input. Each coroutine gets its own strand, so sessions and apps can make progress
  // independently.
  auto sending = asio::co_spawn(
      CoreRuntime::instance().newStrand(),
      errorText(runSendSession(relay, Uuid{}, options, identity, {dto}, std::move(sEnds))),
      asio::use_future);
  // Everything comes in as a parameter rather than a capture: parameters live in the coroutine
  // frame, while captures would be tied to the lambda object.
  auto senderApp = [](OneShotReceiver<std::set<std::string>> selected,
                      Sender<OutgoingFile> requests,
                      const std::string* content) -> asio::awaitable<void> {
    auto ids = co_await selected.receive();
    if (!ids) co_return;
    auto [tx, rx] = makeChannel<std::string>(1);
    OutgoingFile file{"f", std::move(rx)};
    // The request, with the reading end inside, goes out before the first piece. The channel has
    // room for one piece, so sending more of them first would wait for a reader that the session
    // does not have yet.
    co_await requests.send(std::move(file));
    // A size of 2 MiB + 3 gives pieces at 0, 1048576 and 2097152; substr cuts the last one to 3
    // bytes. When the coroutine ends, tx goes with it and the stream is over.
    for (std::size_t at = 0; at < content->size(); at += 1024 * 1024) {
      std::string piece = content->substr(at, 1024 * 1024);
      co_await tx.send(std::move(piece));
    }
  };
  auto sApp =
      asio::co_spawn(CoreRuntime::instance().newStrand(),
                     errorText(senderApp(std::move(selectedRx), std::move(requestTx), &content)),
                     asio::use_future);

  // Blocks the test thread until the sending session has put its offer into the relay.
  const WsServerSdpMessage offer = *runCore(relay->offersRx.receive());
  auto [rStatus, rStatusRx] = makeChannel<RTCStatus>(64);
  auto [rPins, rPinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [listTx, listRx] = makeOneShot<std::vector<RTCFileDto>>();
  auto [selTx, selRx] = makeOneShot<Selection>();
  auto [resultTx, resultRx] = makeChannel<RTCSendFileResponse>(1);
  auto [rErrors, rErrorsRx] = makeChannel<RTCFileError>(64);
  auto [filesTx, filesRx] = makeChannel<IncomingFile>(1);
  ReceiveProtocolEnds rEnds{rStatus,           std::move(rPins),    std::move(listTx),
                            std::move(selRx),  std::move(resultRx), rErrors,
                            std::move(filesTx)};
  auto receiving = asio::co_spawn(
      CoreRuntime::instance().newStrand(),
      errorText(runReceiveSession(relay, offer, options, identity, std::move(rEnds))),
      asio::use_future);
  auto receiverApp = [](OneShotReceiver<std::vector<RTCFileDto>> list, OneShotSender<Selection> sel,
                        Receiver<IncomingFile> files, Sender<RTCSendFileResponse> results,
                        std::size_t reads, std::string* received) -> asio::awaitable<void> {
    auto offered = co_await list.receive();
    if (!offered) co_return;
    sel.send(std::set<std::string>{"f"});
    auto file = co_await files.receive();
    if (!file) co_return;
    // SIZE_MAX means read to the end. Any other count takes that many blocks and leaves without
    // sending a result.
    if (reads != SIZE_MAX) {
      for (std::size_t i = 0; i < reads; ++i) co_await file->chunks.receive();
      co_return;  // drops the stream: the receiving side fails mid-file
    }
    // This lambda is a coroutine that uses its capture, so the closure must outlive each call;
    // keeping it in this frame until the pump is done ensures that.
    ByteSink sink = [received](std::string block) -> asio::awaitable<void> {
      *received += block;
      co_return;
    };
    RTCSendFileResponse result;
    result.id = file->fileId;
    result.success = true;
    co_await pumpFileBytes(file->chunks, sink);
    // Success is reported only after the pump has returned. If the pump throws, errorText catches
    // it outside and no result is sent.
    co_await results.send(std::move(result));
  };
  auto rApp =
      asio::co_spawn(CoreRuntime::instance().newStrand(),
                     errorText(receiverApp(std::move(listRx), std::move(selTx), std::move(filesRx),
                                           std::move(resultTx), receiverReads, &outcome.received)),
                     asio::use_future);
  // A session that never ends becomes a failed test here instead of a stuck run.
  if (sending.wait_for(60s) != std::future_status::ready) throw std::runtime_error("send hangs");
  if (receiving.wait_for(60s) != std::future_status::ready) throw std::runtime_error("recv hangs");
  outcome.senderError = sending.get();
  outcome.receiverError = receiving.get();
  // The receiving app writes to outcome.received through a pointer, so the apps get time to finish
  // before the outcome is returned. Their own error texts are not looked at.
  sApp.wait_for(10s);
  rApp.wait_for(10s);
  // Drops this function's status senders; with them alive, drainAll would never see the end of the
  // channels.
  sStatus.reset();
  rStatus.reset();
  for (const RTCStatus& s : drainAll(sStatusRx)) outcome.senderStatuses.push_back(s.kind);
  for (const RTCStatus& s : drainAll(rStatusRx)) outcome.receiverStatuses.push_back(s.kind);
  return outcome;
}

// The 3 extra bytes make the size no multiple of the 1 MiB pieces, so a short last piece is
// covered too. ElementsAre also rejects repeated or additional statuses.
TEST(TransferSession, BothSessionsExchangeDescriptionsAndFinish) {
  const SessionOutcome outcome = transferThroughSessions(2 * 1024 * 1024 + 3, SIZE_MAX);
  EXPECT_EQ(outcome.senderError, "");
  EXPECT_EQ(outcome.receiverError, "");
  EXPECT_EQ(outcome.received, std::string(2 * 1024 * 1024 + 3, 'z'));
  EXPECT_THAT(outcome.senderStatuses,
              ElementsAre(Kind::SdpExchanged, Kind::Connected, Kind::Finished));
  EXPECT_THAT(outcome.receiverStatuses,
              ElementsAre(Kind::SdpExchanged, Kind::Connected, Kind::Finished));
}

// The file is large so that plenty is left to send when the receiver leaves after 3 blocks; a
// small one could fit into buffers and look finished to the sender. The 30 s bound is tighter than
// the helper's 60 s waits.
TEST(TransferSession, ReceiverGoneMidFileIsAnErrorAtTheSenderNotFinished) {
  const auto started = std::chrono::steady_clock::now();
  const SessionOutcome outcome = transferThroughSessions(64 * 1024 * 1024, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_NE(outcome.receiverError, "");
  EXPECT_NE(outcome.senderError, "");
  EXPECT_EQ(
      std::count(outcome.senderStatuses.begin(), outcome.senderStatuses.end(), Kind::Finished), 0);
}

// A peer that answers the moment the OFFER is queued, through a signaling connection that (as
// the real one) drops an ANSWER which finds no handler.
class InstantAnswer final : public SdpSignaling {
 public:
  // Answers from inside sendOffer, before it completes. The session therefore has to register its
  // handler before it sends the offer; one registered afterwards would find the answer gone.
  asio::awaitable<void> sendOffer(std::string sessionId, Uuid, std::string) override {
    std::function<void(const WsServerSdpMessage&)> handler;
    {
      std::lock_guard lock(_mutex);
      if (auto it = _handlers.find(sessionId); it != _handlers.end()) {
        handler = std::move(it->second);
        _handlers.erase(it);
      }
    }
    WsServerSdpMessage answer;
    answer.sessionId = sessionId;
    answer.sdp = "not a compressed description";
    if (handler) handler(answer);
    co_return;
  }
  asio::awaitable<void> sendAnswer(std::string, Uuid, std::string) override { co_return; }
  // Only stores the handler. Unlike Relay, it has no parked answer to look for, which is what
  // makes the order of registration and offer matter.
  void onAnswer(std::string sessionId,
                std::function<void(const WsServerSdpMessage&)> handler) override {
    std::lock_guard lock(_mutex);
    _handlers[sessionId] = std::move(handler);
  }

 private:
  std::mutex _mutex;
  std::map<std::string, std::function<void(const WsServerSdpMessage&)>> _handlers;
};

// The answer's text is deliberately no valid description, so the resulting SDP error proves that
// the handler received it. The file list can stay empty because the session fails before any file
// is exchanged.
TEST(TransferSession, AnAnswerRightAfterTheOfferReachesTheSender) {
  ExchangeLimits limits;
  limits.inactivity = 3s;
  limits.user = 3s;
  SessionOptions options;
  options.connection.loopbackIce = true;
  auto [status, statusRx] = makeChannel<RTCStatus>(64);
  auto [pins, pinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [selectedTx, selectedRx] = makeOneShot<std::set<std::string>>();
  auto [requestTx, requestRx] = makeChannel<OutgoingFile>(1);
  auto [errors, errorsRx] = makeChannel<RTCFileError>(64);
  SendProtocolEnds ends{status, std::move(pins), std::move(selectedTx), std::move(requestRx),
                        errors};
  ProtocolIdentity identity{
      std::make_shared<SigningKey>(generateSigningKey()), nullptr, std::nullopt, {}, limits};
  const std::string error = runCore(errorText(runSendSession(
      std::make_shared<InstantAnswer>(), Uuid{}, options, identity, {}, std::move(ends))));
  // The answer arrived (and is no description): not "No answer from the peer".
  EXPECT_THAT(error, ::testing::HasSubstr("SDP"));
  status.reset();
  std::vector<Kind> statuses;
  for (const RTCStatus& s : drainAll(statusRx)) statuses.push_back(s.kind);
  // The status is reported although the description turns out to be unusable, and no Connected
  // follows it.
  EXPECT_THAT(statuses, ElementsAre(Kind::SdpExchanged));
}

// A broken element (webrtcbin posting an error) ends a waiting session at once, with the
// element's text, on either side; the waits it broke would have lasted seconds.
TEST(TransferSession, AnElementErrorEndsTheSessionWithinASecondWithItsText) {
  constexpr const char* kFault = "Simulated element failure";
  struct Case {
    const char* name;
    bool sender;
  };
  for (const Case& c : {Case{"sender waiting for the answer", true},
                        Case{"receiver waiting for the data channel", false}}) {
    SCOPED_TRACE(c.name);
    // Created anew for each case and before its first connection, so the element indexes below
    // start at 0 every time.
    zt::testing::WebrtcFaults faults;
    auto relay = std::make_shared<Relay>();
    ExchangeLimits limits;
    limits.inactivity = 5s;
    limits.user = 10s;
    SessionOptions options;
    options.connection.loopbackIce = true;
    ProtocolIdentity identity{
        std::make_shared<SigningKey>(generateSigningKey()), nullptr, std::nullopt, {}, limits};
    auto [status, statusRx] = makeChannel<RTCStatus>(64);
    std::future<std::string> session;
    // Index of the element to break, in order of creation: 0 when the session's own is the only
    // one, 1 when the offerer's comes first.
    std::size_t failing = 0;
    PeerConnectionPair offerer;
    if (c.sender) {
      auto [pins, pinsRx] = makeChannel<OneShotSender<std::string>>(1);
      auto [selectedTx, selectedRx] = makeOneShot<std::set<std::string>>();
      auto [requestTx, requestRx] = makeChannel<OutgoingFile>(1);
      auto [errors, errorsRx] = makeChannel<RTCFileError>(64);
      RTCFileDto dto;
      dto.id = "f";
      dto.fileName = "f.bin";
      dto.size = 1;
      SendProtocolEnds ends{status, std::move(pins), std::move(selectedTx), std::move(requestRx),
                            errors};
      session = asio::co_spawn(
          CoreRuntime::instance().newStrand(),
          errorText(runSendSession(relay, Uuid{}, options, identity, {dto}, std::move(ends))),
          asio::use_future);
      // The offer is out: the session waits for the peer's answer.
      ASSERT_TRUE(runCore(relay->offersRx.receive()).has_value());
    } else {
      // A bare connection plays the sender. It is never given the answer, which stays parked in
      // the relay, so its data channel cannot open and the receiving session keeps waiting.
      offerer = runCore(createPeerConnection({}, options.connection));
      // Has to precede createOffer: an offer describes a data channel only if one exists when it
      // is made.
      offerer.connection->createDataChannel("data");
      WsServerSdpMessage offer;
      offer.sessionId = "s";
      offer.sdp = compressSdp(runCore(offerer.connection->createOffer()));
      failing = 1;
      auto [pins, pinsRx] = makeChannel<OneShotSender<std::string>>(1);
      auto [listTx, listRx] = makeOneShot<std::vector<RTCFileDto>>();
      auto [selTx, selRx] = makeOneShot<Selection>();
      auto [resultTx, resultRx] = makeChannel<RTCSendFileResponse>(1);
      auto [errors, errorsRx] = makeChannel<RTCFileError>(64);
      auto [filesTx, filesRx] = makeChannel<IncomingFile>(1);
      ReceiveProtocolEnds ends{
          status, std::move(pins),   std::move(listTx), std::move(selRx), std::move(resultRx),
          errors, std::move(filesTx)};
      session = asio::co_spawn(
          CoreRuntime::instance().newStrand(),
          errorText(runReceiveSession(relay, offer, options, identity, std::move(ends))),
          asio::use_future);
      // The answer is out: the session waits for the offerer's data channel.
      std::optional<RTCStatus> exchanged = runCore(statusRx.receive());
      ASSERT_TRUE(exchanged);
      ASSERT_EQ(exchanged->kind, Kind::SdpExchanged);
    }
    // Confirms that the session's element exists and is the newest: 1 element for the sender case,
    // 2 for the receiver case. Without this the fault could hit the wrong element.
    ASSERT_EQ(faults.count(), failing + 1);
    faults.fail(failing, kFault);
    // One second is well under the 5 s and 10 s limits, so ending in time points to the error and
    // not to an expired wait.
    const bool endedAtOnce = session.wait_for(1s) == std::future_status::ready;
    EXPECT_TRUE(endedAtOnce);
    // A late end has already been recorded as a failure; this longer wait keeps get() below from
    // blocking without limit.
    ASSERT_EQ(session.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(session.get(), kFault);
    if (offerer.connection) offerer.connection->close();
  }
}

}  // namespace
}  // namespace zt::core
