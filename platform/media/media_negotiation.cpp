/*
 * Sequences offers and answers over a MediaPeer with a few flags: _busy while a step works on the
 * peer, _offerOut while an offer awaits its answer. offer() and takeOffer() first pass
 * awaitSlot(), which suspends them until the flags allow it; takeAnswer() does not wait, since it
 * ends the open offer. Every change of the flags that may free a waiter is followed by
 * wakeWaiters(). Failures are caught, the flags restored, and only then rethrown, so a failed step
 * does not block the next.
 */
#include "platform/media/media_negotiation.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <utility>

namespace zt::platform::media {

namespace asio = boost::asio;

MediaNegotiation::MediaNegotiation(std::shared_ptr<MediaPeer> peer, bool polite,
                                   std::string closedText, std::chrono::milliseconds waitLimit)
    : _peer(std::move(peer)),
      _polite(polite),
      _closedText(std::move(closedText)),
      _waitLimit(waitLimit) {}

void MediaNegotiation::ensureOpen() const {
  if (_closed) throw std::runtime_error(_closedText);
}

void MediaNegotiation::close() {
  _closed = true;
  wakeWaiters();
}

// Takes the list out before calling anyone, so a step that has to wait again registers in a fresh
// list. Waking is only a hint: each waiter checks the flags again in awaitSlot().
void MediaNegotiation::wakeWaiters() {
  std::vector<std::function<void()>> waiters = std::move(_waiters);
  _waiters.clear();
  for (auto& wake : waiters) wake();
}

asio::awaitable<void> MediaNegotiation::awaitSlot(bool noOfferOut) {
  // The deadline is fixed once for the whole wait. With a limit of 15 s, a step woken after 5 s
  // that still cannot go on sleeps at most 10 s more.
  const auto giveUpAt = std::chrono::steady_clock::now() + _waitLimit;
  for (;;) {
    ensureOpen();
    if (!_busy && !(noOfferOut && _offerOut)) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= giveUpAt) {
      // The answer was lost: a new offer replaces the one left open.
      _offerOut = false;
      _unappliedOffer.reset();
      co_return;
    }
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, giveUpAt - now);
    std::weak_ptr<asio::steady_timer> weak = timer;
    // Held weakly, because a timer that ran out by itself leaves its entry in the list; waking
    // that entry later does nothing.
    _waiters.push_back([weak] {
      if (auto t = weak.lock()) t->cancel();
    });
    boost::system::error_code ignored;
    auto waiting = timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(waiting);
  }
}

asio::awaitable<void> MediaNegotiation::offer(Edit edit, Deliver deliver) {
  const std::shared_ptr<MediaNegotiation> self = shared_from_this();
  auto waiting = awaitSlot(/*noOfferOut=*/true);
  co_await std::move(waiting);
  _busy = true;
  std::exception_ptr failure;
  SessionDescription made;
  try {
    // The polite side applies its offer only with the answer, so that it can drop it.
    if (_polite) {
      auto creating = _peer->createUnappliedOffer();
      made = co_await std::move(creating);
    } else {
      auto creating = _peer->createOffer();
      made = co_await std::move(creating);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  _busy = false;
  // The offer counts as open before it is delivered, because the answer may arrive while deliver()
  // is still running and takeAnswer() ignores answers when no offer is open.
  _offerOut = failure == nullptr;
  if (_polite && !failure) _unappliedOffer = made;
  wakeWaiters();
  if (failure) std::rethrow_exception(failure);
  // The edited text goes only to the peer; _unappliedOffer keeps the unedited one for takeAnswer()
  // to apply.
  SessionDescription sent{.type = made.type, .sdp = edit ? edit(made.sdp) : made.sdp};
  try {
    ensureOpen();
    auto delivering = deliver(std::move(sent));
    co_await std::move(delivering);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The peer never got it: no answer will come.
    _offerOut = false;
    _unappliedOffer.reset();
    wakeWaiters();
    std::rethrow_exception(failure);
  }
}

asio::awaitable<MediaNegotiation::Taken> MediaNegotiation::takeOffer(
    SessionDescription offer, std::function<asio::awaitable<void>()> applied, Edit edit,
    Deliver deliver) {
  const std::shared_ptr<MediaNegotiation> self = shared_from_this();
  auto waiting = awaitSlot(/*noOfferOut=*/false);
  co_await std::move(waiting);
  // Reached by the impolite side only when offers crossed. Its own offer stays open, so nothing is
  // changed here.
  if (_offerOut && !_polite) {
    // Both offered at once: the peer gives way and answers ours, then offers again.
    co_return Taken::keptOurs;
  }
  _busy = true;
  bool gaveWay = false;
  std::exception_ptr failure;
  try {
    if (_offerOut) {
      // Ours was never applied: dropping it leaves nothing to undo.
      _offerOut = false;
      _unappliedOffer.reset();
      _reofferAfterAnswer = true;
    }
    if (offer.type.empty()) offer.type = "offer";
    auto applying = _peer->setRemoteDescription(std::move(offer));
    co_await std::move(applying);
    // The negotiation may have been closed while the description was being applied.
    ensureOpen();
    _remoteDescriptionSet = true;
    // Runs after the remote description is set and before the answer is made, so that held-back
    // candidates find the description they belong to.
    if (applied) {
      auto flushing = applied();
      co_await std::move(flushing);
    }
    auto answering = _peer->createAnswer();
    const SessionDescription answer = co_await std::move(answering);
    SessionDescription sent{.type = answer.type, .sdp = edit ? edit(answer.sdp) : answer.sdp};
    // Still busy: an offer of ours must not overtake this answer on the way.
    auto delivering = deliver(std::move(sent));
    co_await std::move(delivering);
  } catch (...) {
    failure = std::current_exception();
  }
  _busy = false;
  // Read and cleared on failure too, so a later, uncrossed offer is not reported as
  // answeredGaveWay.
  gaveWay = std::exchange(_reofferAfterAnswer, false);
  wakeWaiters();
  if (failure) std::rethrow_exception(failure);
  co_return gaveWay ? Taken::answeredGaveWay : Taken::answered;
}

asio::awaitable<bool> MediaNegotiation::takeAnswer(SessionDescription answer) {
  const std::shared_ptr<MediaNegotiation> self = shared_from_this();
  ensureOpen();
  if (!_offerOut) co_return false;
  // Taken out before the first suspension, so that the offer is applied once. It is set only on
  // the polite side; the other side's createOffer() has already applied its own.
  std::optional<SessionDescription> ours = std::move(_unappliedOffer);
  _unappliedOffer.reset();
  _busy = true;
  std::exception_ptr failure;
  try {
    if (ours) {
      auto applyingOurs = _peer->setLocalDescription(std::move(*ours));
      co_await std::move(applyingOurs);
    }
    if (answer.type.empty()) answer.type = "answer";
    auto applying = _peer->setRemoteDescription(std::move(answer));
    co_await std::move(applying);
  } catch (...) {
    failure = std::current_exception();
  }
  _busy = false;
  // Cleared even when the peer refuses the answer: that offer is finished, and a new one need not
  // wait for the time limit.
  _offerOut = false;
  if (!failure) _remoteDescriptionSet = true;
  wakeWaiters();
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

}  // namespace zt::platform::media
