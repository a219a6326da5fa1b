/*
 * Drives one side of a transfer from peer connection to final status. The run functions at the end
 * build a connection pair, make the steps of their side and race them against the pipeline's
 * failure in runOnConnection. The steps start the protocol as a detached task, trade one
 * description each way through SdpSignaling and then wait in awaitProtocol, so the protocol and
 * the signaling exchange run side by side and meet in a one-shot Outcome. Errors travel as
 * exceptions: the protocol's are stored in the Outcome and rethrown in the steps, then pass
 * through runOnConnection to the caller.
 */
#include "core/src/webrtc/transfer_session.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/src/async/core_runtime.h"
#include "core/src/signaling/signaling_connection.h"
#include "core/src/util/debug_log.h"
#include "core/src/webrtc/bounded_wait.h"
#include "core/src/webrtc/sdp_compression.h"
#include "platform/crypto/uuid.h"

namespace zt::core {

namespace {

constexpr std::string_view kLogTarget = "tessaline::webrtc::webrtc";

// Forwards to the signaling connection and shares its ownership, so a session that runs detached
// keeps the connection state alive after the call that started it has returned.
class ConnectionSignaling final : public SdpSignaling {
 public:
  explicit ConnectionSignaling(std::shared_ptr<SignalingConnectionState> connection)
      : _connection(std::move(connection)) {}
  asio::awaitable<void> sendOffer(std::string sessionId, Uuid target, std::string sdp) override {
    co_await _connection->sendOfferSdp(std::move(sessionId), target, std::move(sdp));
  }
  asio::awaitable<void> sendAnswer(std::string sessionId, Uuid target, std::string sdp) override {
    co_await _connection->sendAnswerSdp(std::move(sessionId), target, std::move(sdp));
  }
  // An ordinary function, not a coroutine: the handler is registered when it returns, which
  // sendSteps relies on before it sends the OFFER.
  void onAnswer(std::string sessionId,
                std::function<void(const WsServerSdpMessage&)> handler) override {
    _connection->registerAnswerHandler(std::move(sessionId), std::move(handler));
  }

 private:
  std::shared_ptr<SignalingConnectionState> _connection;
};

// The protocol's outcome: nullptr for success.
using Outcome = std::exception_ptr;

// Starts the protocol on a strand of its own; its end arrives on the returned receiver.
Receiver<Outcome> startProtocol(asio::awaitable<void> protocol) {
  auto [sender, receiver] = makeOneShot<Outcome>();
  auto done = std::make_shared<OneShotSender<Outcome>>(std::move(sender));
  // The lambda captures nothing and gets everything as parameters, because a coroutine keeps its
  // parameters in its own frame, while captures would die with the lambda object when
  // startProtocol returns.
  auto wrapper = [](asio::awaitable<void> protocol,
                    std::shared_ptr<OneShotSender<Outcome>> done) -> asio::awaitable<void> {
    Outcome outcome;
    try {
      co_await std::move(protocol);
    } catch (...) {
      // The exception is kept as a value, since nobody awaits this detached task. A protocol that
      // returns normally leaves outcome null, and null is what awaitProtocol reads as success.
      outcome = std::current_exception();
    }
    done->send(outcome);
  };
  spawnDetached(wrapper(std::move(protocol), done), "transfer protocol");
  return std::move(receiver);
}

// For the status after a successful transfer: a send that throws is swallowed here, so a status
// stream that can no longer be served does not turn a finished transfer into an error.
asio::awaitable<void> sendStatusQuietly(const Sender<RTCStatus>& status, RTCStatus::Kind kind) {
  RTCStatus value;
  value.kind = kind;
  try {
    co_await status.send(std::move(value));
  } catch (const std::exception&) {
  }
}

// Waits for the protocol; a lost connection first gives it its own limits to end.
asio::awaitable<void> awaitProtocol(Receiver<Outcome>& protocol, Receiver<Disconnected>& lost,
                                    const ExchangeLimits& limits, std::string_view doneLine) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Both waits are lazy and start together in the race below; the one that loses is cancelled.
  // Losing the race does not end the protocol itself, which runs in its own task, so its receiver
  // can be waited on again.
  auto ending = protocol.receive();
  auto losing = lost.receive();
  auto first = co_await (std::move(ending) || std::move(losing));
  std::optional<Outcome> outcome;
  if (first.index() == 0) {
    outcome = std::move(std::get<0>(first));
  } else {
    // The second wait is three times the inactivity limit: with a limit of 2 seconds the protocol
    // gets up to 6 seconds to report its own result, be it success or its own error.
    logEvent(DebugLogLevel::Debug, kLogTarget, "Peer connection remotely closed.");
    // The protocol notices a silent peer within its inactivity limit; a margin for its final
    // steps.
    outcome = co_await receiveWithin(protocol, limits.inactivity * 3, "Transfer did not end");
  }
  // Two kinds of empty meet here. An empty optional means that no outcome arrived at all, which is
  // an error; an optional holding a null exception pointer means that the protocol succeeded.
  if (!outcome) throw CoreError("Transfer protocol ended abnormally");
  if (*outcome) std::rethrow_exception(*outcome);
  logEvent(DebugLogLevel::Debug, kLogTarget, doneLine);
}

// The offering side's steps, from the data channel to the end of the protocol.
asio::awaitable<void> sendSteps(std::shared_ptr<SdpSignaling> signaling, Uuid target,
                                std::shared_ptr<PeerConnection> connection,
                                Receiver<Disconnected>& disconnected, ProtocolIdentity identity,
                                std::vector<RTCFileDto> files, SendProtocolEnds ends) {
  // Copied before ends is moved into the protocol, because the steps report SdpExchanged and
  // Finished on the same status channel that the protocol uses.
  const Sender<RTCStatus> status = ends.status;
  const ExchangeLimits limits = identity.limits;
  // The channel must exist before createOffer, since a WebRTC offer describes a data channel only
  // if one was made by then. The protocol can start right away because it waits for the channel to
  // open.
  std::shared_ptr<DataChannel> channel = connection->createDataChannel("data");
  Receiver<Outcome> protocol =
      startProtocol(runSendProtocol(channel, identity, std::move(files), std::move(ends)));
  const std::string offer = co_await connection->createOffer();
  // This id ties the exchange together: the handler is registered under it and the OFFER carries
  // it, so the ANSWER finds its way back to this session.
  const std::string sessionId = platform::crypto::generateUuidV4();
  std::string compressed = compressSdp(offer);
  // The handler is in place before the OFFER can be answered: an ANSWER that finds none is lost.
  auto [answerTx, answerRx] = makeOneShot<std::string>();
  // The sender sits behind a shared pointer because std::function needs a callable that can be
  // copied.
  auto answered = std::make_shared<OneShotSender<std::string>>(std::move(answerTx));
  signaling->onAnswer(sessionId,
                      [answered](const WsServerSdpMessage& answer) { answered->send(answer.sdp); });
  co_await signaling->sendOffer(sessionId, target, std::move(compressed));
  // The receiver's user decides first.
  std::optional<std::string> answer =
      co_await receiveWithin(answerRx, limits.user, "No answer from the peer");
  if (!answer) throw CoreError("No answer from the peer");
  RTCStatus exchanged;
  exchanged.kind = RTCStatus::Kind::SdpExchanged;
  // Unlike Finished, this status is sent without a catch, so a failing send ends the session. It
  // goes out before the answer is applied, hence before the channel can open.
  co_await status.send(std::move(exchanged));
  std::string remote = decompressSdp(*answer);
  co_await connection->setRemoteAnswer(std::move(remote));
  co_await awaitProtocol(protocol, disconnected, limits, "Sending done.");
  co_await sendStatusQuietly(status, RTCStatus::Kind::Finished);
  // Reached on success alone; after an error the channel is left to the closing of the whole
  // connection in runOnConnection.
  channel->close();
}

// The answering side's steps, from the offer to the end of the protocol.
asio::awaitable<void> receiveSteps(std::shared_ptr<SdpSignaling> signaling,
                                   WsServerSdpMessage offer,
                                   std::shared_ptr<PeerConnection> connection,
                                   Receiver<Disconnected>& disconnected, ProtocolIdentity identity,
                                   ReceiveProtocolEnds ends) {
  const Sender<RTCStatus> status = ends.status;
  const ExchangeLimits limits = identity.limits;
  // The callback is set before createAnswer takes in the offer, so an announced channel cannot be
  // missed. The callback is no coroutine and cannot wait, hence trySend, with one place to hold
  // the channel until the protocol task fetches it.
  auto [channelTx, channelRx] = makeChannel<std::shared_ptr<DataChannel>>(1);
  connection->setOnDataChannel(
      [channelTx = std::move(channelTx)](std::shared_ptr<DataChannel> c) { channelTx.trySend(c); });
  // Turns the wait for the channel and the protocol into one task with one Outcome, so a channel
  // that does not come is reported like any other protocol error. The wait runs beside the making
  // of the answer, so the time for the exchange counts towards the inactivity limit.
  auto protocolTask = [](Receiver<std::shared_ptr<DataChannel>> channels, ProtocolIdentity identity,
                         ReceiveProtocolEnds ends) -> asio::awaitable<void> {
    std::optional<std::shared_ptr<DataChannel>> channel =
        co_await receiveWithin(channels, identity.limits.inactivity, "Data channel not found");
    if (!channel) throw CoreError("Data channel not found");
    co_await runReceiveProtocol(std::move(*channel), std::move(identity), std::move(ends));
  };
  Receiver<Outcome> protocol =
      startProtocol(protocolTask(std::move(channelRx), identity, std::move(ends)));
  std::string remote = decompressSdp(offer.sdp);
  const std::string answer = co_await connection->createAnswer(std::move(remote));
  std::string compressed = compressSdp(answer);
  // Sent under the offer's own session id and to the peer that offered, which is where the other
  // side registered its handler.
  co_await signaling->sendAnswer(offer.sessionId, offer.peer.id, std::move(compressed));
  RTCStatus exchanged;
  exchanged.kind = RTCStatus::Kind::SdpExchanged;
  co_await status.send(std::move(exchanged));
  co_await awaitProtocol(protocol, disconnected, limits, "Receiving done.");
  co_await sendStatusQuietly(status, RTCStatus::Kind::Finished);
}

// Runs a session's steps on `pair`; an element error of its pipeline ends them at once with the
// element's text. The connection is closed either way.
asio::awaitable<void> runOnConnection(asio::awaitable<void> steps, PeerConnectionPair& pair) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The operator || waits for the first operand that succeeds, so an exception from the steps
  // would leave the race waiting on the failure side. Returned as a value, it ends the race like a
  // normal finish.
  auto caught = [](asio::awaitable<void> steps) -> asio::awaitable<Outcome> {
    try {
      co_await std::move(steps);
    } catch (...) {
      co_return std::current_exception();
    }
    co_return nullptr;
  };
  auto failed = [](Receiver<std::string>& failure) -> asio::awaitable<std::string> {
    std::optional<std::string> text = co_await failure.receive();
    if (text) co_return std::move(*text);
    // Gone without an error: nothing to race; the steps' end cancels this wait.
    asio::steady_timer never(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    // The timer is set to the latest possible time, so this wait ends by cancellation, once the
    // steps have finished.
    co_await never.async_wait(asio::use_awaitable);
    co_return std::string();
  };
  auto stepping = caught(std::move(steps));
  auto failing = failed(pair.failure);
  auto raced = co_await (std::move(stepping) || std::move(failing));
  // Closed before either throw below, so the connection is shut after success, after an error of
  // the steps and after a pipeline failure alike.
  pair.connection->close();
  if (raced.index() == 1) throw CoreError(std::get<1>(raced));
  if (Outcome outcome = std::get<0>(raced)) std::rethrow_exception(outcome);
}

}  // namespace

std::shared_ptr<SdpSignaling> sdpSignalingOf(std::shared_ptr<SignalingConnectionState> connection) {
  return std::make_shared<ConnectionSignaling>(std::move(connection));
}

asio::awaitable<void> runSendSession(std::shared_ptr<SdpSignaling> signaling, Uuid target,
                                     SessionOptions options, ProtocolIdentity identity,
                                     std::vector<RTCFileDto> files, SendProtocolEnds ends) {
  PeerConnectionPair pair =
      co_await createPeerConnection(std::move(options.stunUrls), options.connection);
  // The steps hold a reference to pair.disconnected. That is sound because pair lives in this
  // coroutine's frame and the steps are awaited here to their end; pair must not be moved or
  // replaced in between.
  auto steps = sendSteps(std::move(signaling), target, pair.connection, pair.disconnected,
                         std::move(identity), std::move(files), std::move(ends));
  co_await runOnConnection(std::move(steps), pair);
}

asio::awaitable<void> runReceiveSession(std::shared_ptr<SdpSignaling> signaling,
                                        WsServerSdpMessage offer, SessionOptions options,
                                        ProtocolIdentity identity, ReceiveProtocolEnds ends) {
  PeerConnectionPair pair =
      co_await createPeerConnection(std::move(options.stunUrls), options.connection);
  // As on the sending side, a failure to create the connection throws before this point, when no
  // protocol has been started and there is nothing to close.
  auto steps = receiveSteps(std::move(signaling), std::move(offer), pair.connection,
                            pair.disconnected, std::move(identity), std::move(ends));
  co_await runOnConnection(std::move(steps), pair);
}

}  // namespace zt::core
