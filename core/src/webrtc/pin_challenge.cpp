/*
 * Runs both ends of the PIN exchange over a data channel. runPinChallenge prompts, reads an answer
 * and judges it at the top of the next pass, charging wrong ones to a PinAttemptBudget that
 * outlives the session. answerPinChallenge fetches a PIN from the app for each round, sends it and
 * acts on the verdict in the reply. Both report their progress through the status sender and end
 * in a CoreError when the attempts are used up.
 */
#include "core/src/webrtc/pin_challenge.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/src/crypto/core_error.h"
#include "core/src/webrtc/bounded_wait.h"

namespace zt::core {

namespace {

asio::awaitable<void> sendStatus(const Sender<RTCStatus>& status, RTCStatus::Kind kind) {
  RTCStatus value;
  value.kind = kind;
  co_await status.send(std::move(value));
}

// Waits for the send buffer to empty, because the caller throws right afterwards and the verdict
// should have left by then.
asio::awaitable<void> finalVerdict(VerdictSender sendVerdict, DataChannelWriter& writer) {
  co_await sendVerdict(PinVerdict::TooManyAttempts);
  co_await writer.waitSendBufferEmpty(kFinalVerdictLimit);
}

// The final verdict gets at most five seconds; whatever becomes of it is ignored.
asio::awaitable<void> tryFinalVerdict(VerdictSender sendVerdict, DataChannelWriter& writer) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Bounds sending and draining together; the limit inside finalVerdict covers the draining alone.
  asio::steady_timer timer(co_await asio::this_coro::executor, kFinalVerdictLimit);
  // An error is swallowed so that runPinChallenge still reports TooManyAttempts and throws its own
  // error.
  try {
    auto verdict = finalVerdict(std::move(sendVerdict), writer);
    auto timing = timer.async_wait(asio::use_awaitable);
    // Whichever finishes first cancels the other.
    co_await (std::move(verdict) || std::move(timing));
  } catch (const std::exception&) {
  }
}

}  // namespace

PinAttemptBudget::PinAttemptBudget(std::size_t freeFailures, std::chrono::milliseconds firstBackOff,
                                   std::chrono::milliseconds maxBackOff, Clock clock)
    : _freeFailures(freeFailures),
      _firstBackOff(firstBackOff),
      _maxBackOff(maxBackOff),
      _clock(std::move(clock)) {}

// One budget for the whole process, so failures are remembered when a peer starts a new session.
PinAttemptBudget& PinAttemptBudget::shared() {
  static PinAttemptBudget budget;
  return budget;
}

// A peer without an entry may try. A locked one may try again from the exact moment lockedUntil is
// reached.
bool PinAttemptBudget::mayTry(const std::string& peer) {
  std::lock_guard lock(_mutex);
  auto it = _peers.find(peer);
  return it == _peers.end() || _clock() >= it->second.lockedUntil;
}

// With the defaults, failures 1 to 5 return early. The 6th locks for 2 s, the 7th for 4 s, and so
// on to 256 s at the 13th; the 14th would give 512 s and is cut to 300 s. Each lock counts from
// the failure that caused it.
void PinAttemptBudget::recordFailure(const std::string& peer) {
  std::lock_guard lock(_mutex);
  Entry& entry = _peers[peer];
  if (++entry.failures <= _freeFailures) return;
  entry.backOff =
      entry.backOff.count() == 0 ? _firstBackOff : std::min(entry.backOff * 2, _maxBackOff);
  entry.lockedUntil = _clock() + entry.backOff;
}

void PinAttemptBudget::recordSuccess(const std::string& peer) {
  std::lock_guard lock(_mutex);
  // Removes the whole entry, so the peer gets its free failures back and the back-off starts
  // afresh.
  _peers.erase(peer);
}

// `config` and the members of `parties` are references, so the caller must keep them alive until
// the coroutine has ended.
asio::awaitable<void> runPinChallenge(const PinConfig& config, PinChallengeParties parties,
                                      bool promptFirst, VerdictSender sendVerdict,
                                      PinBudgetSlot budget) {
  co_await sendStatus(parties.status, RTCStatus::Kind::PinRequired);
  std::string lastPin;
  unsigned tries = 0;
  while (true) {
    // Judges the answer read at the end of the previous pass. It comes before the cap, so with
    // maxTries 3 a correct third answer still succeeds, while a wrong third one ends the
    // challenge.
    if (lastPin == config.pin) {
      if (budget.budget && tries > 0) budget.budget->recordSuccess(budget.peer);
      co_return;
    }
    // The first pass has no answer to judge, so nothing is charged while `tries` is 0.
    if (tries > 0 && budget.budget) budget.budget->recordFailure(budget.peer);
    // Asked after the failure is recorded, so a lock caused by this very answer ends the session
    // at once. A peer still locked from an earlier session is turned away before its first prompt.
    const bool lockedOut = budget.budget && !budget.budget->mayTry(budget.peer);
    if (tries >= config.maxTries || lockedOut) {
      co_await tryFinalVerdict(sendVerdict, parties.writer);
      co_await sendStatus(parties.status, RTCStatus::Kind::TooManyAttempts);
      throw CoreError("Too many requests");
    }
    // promptFirst governs only the first prompt; after a wrong answer the peer is prompted in
    // either case.
    if (tries != 0 || promptFirst) {
      promptFirst = false;
      co_await sendVerdict(PinVerdict::PinRequired);
    }
    // The peer's user types the PIN: wait as long as for the app here.
    std::optional<DataChannelMessage> message =
        co_await parties.inbox.next(parties.writer.limits().user);
    if (!message) throw CoreError("Failed to receive pin");
    // Text or binary alike; a message that does not parse is no try.
    const RTCPinMessage pin = readPinMessage(message->payload);
    lastPin = pin.pin;
    ++tries;
  }
}

template <typename Response>
asio::awaitable<Response> answerPinChallenge(PinChallengeParties parties,
                                             const Sender<OneShotSender<std::string>>& pinRequests,
                                             Response (*readAnswer)(std::string_view),
                                             bool chunkedAnswer) {
  while (true) {
    co_await sendStatus(parties.status, RTCStatus::Kind::PinRequired);
    // A fresh one-shot for each round: the app gets the sending half and answers once.
    auto [responder, answer] = makeOneShot<std::string>();
    try {
      co_await pinRequests.send(std::move(responder));
    } catch (const ChannelClosed&) {
      throw CoreError("Failed to send PIN request");
    }
    std::optional<std::string> pin =
        co_await receiveWithin(answer, parties.writer.limits().user, "PIN not provided in time");
    if (!pin) throw CoreError("PIN required but not provided");
    RTCPinMessage message;
    message.pin = std::move(*pin);
    std::string text1 = writeMessage(message);
    co_await parties.writer.sendText(std::move(text1));

    std::string bytes;
    // The two response types arrive differently: one as binary chunks closed by a text message,
    // the other as a single text message.
    if (chunkedAnswer) {
      bytes = co_await receiveBinaryUntilText(parties.inbox);
    } else {
      std::optional<DataChannelMessage> reply = co_await parties.inbox.next();
      if (!reply) throw CoreError("Failed to receive initial message");
      if (!reply->isText) throw CoreError("Expected string message");
      bytes = std::move(reply->payload);
    }
    Response response = readAnswer(bytes);
    switch (response.status) {
      case Response::Status::Ok:
        co_return response;
      case Response::Status::PinRequired:
        // Goes on with the enclosing loop, so the app is asked for another PIN.
        continue;
      case Response::Status::TooManyAttempts:
        co_await sendStatus(parties.status, RTCStatus::Kind::TooManyAttempts);
        throw CoreError("Too many requests");
    }
  }
}

// The template body lives in this file, so both response types are instantiated here to match the
// extern declarations in the header. A further type needs a line in both places.
template asio::awaitable<RTCPinReceivingResponse> answerPinChallenge(
    PinChallengeParties, const Sender<OneShotSender<std::string>>&,
    RTCPinReceivingResponse (*)(std::string_view), bool);
template asio::awaitable<RTCPinSendingResponse> answerPinChallenge(
    PinChallengeParties, const Sender<OneShotSender<std::string>>&,
    RTCPinSendingResponse (*)(std::string_view), bool);

}  // namespace zt::core
