#pragma once
// MediaNegotiation: the offer/answer steps of one connection, one at a time. An offer waits for
// the step before it and for the answer to an earlier offer of this side. When both sides offer
// at once the polite side gives way: its offer was made without being applied, so it drops it
// (no rollback, which webrtcbin refuses), answers the peer's and then offers again; the other
// side ignores the crossing offer and waits for the answer to its own. Neither closes the
// connection for it. Use it from the executor of the peer's events.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/media_peer.h"

namespace zt::platform::media {

// An answer that never came frees the way for the next offer after this long.
inline constexpr std::chrono::seconds kNegotiationWaitLimit{15};

class MediaNegotiation : public std::enable_shared_from_this<MediaNegotiation> {
 public:
  // The text of the error the steps throw once the negotiation is closed; how long an offer
  // waits for an answer that never came.
  MediaNegotiation(std::shared_ptr<MediaPeer> peer, bool polite,
                   std::string closedText = "Media peer closed",
                   std::chrono::milliseconds waitLimit = kNegotiationWaitLimit);

  using Edit = std::function<std::string(const std::string& sdp)>;
  using Deliver = std::function<boost::asio::awaitable<void>(SessionDescription description)>;

  // Makes an offer for the tracks as they are at that moment, passes its text through `edit`
  // (when set; the edit is not applied locally, only sent) and delivers it. Throws when the
  // offer cannot be made or delivered.
  boost::asio::awaitable<void> offer(Edit edit, Deliver deliver);

  enum class Taken {
    answered,
    keptOurs,        // offers crossed and this side's stays: the peer answers it
    answeredGaveWay  // offers crossed and this side dropped its own: offer again now
  };
  // Applies the peer's offer, runs `applied` (for candidates that waited for it), makes the
  // answer and delivers it (edited like an offer). Throws when any of that fails.
  boost::asio::awaitable<Taken> takeOffer(SessionDescription offer,
                                          std::function<boost::asio::awaitable<void>()> applied,
                                          Edit edit, Deliver deliver);
  // false when no offer of this side is open (dropped when offers crossed, or a second
  // answer): the answer is ignored. Throws when the peer refuses it.
  boost::asio::awaitable<bool> takeAnswer(SessionDescription answer);

  bool remoteDescriptionSet() const { return _remoteDescriptionSet; }
  bool offerOut() const { return _offerOut; }
  bool polite() const { return _polite; }
  // Wakes every waiting step; each step after this throws.
  void close();

 private:
  // Until no step runs and, when `noOfferOut`, no offer of ours awaits its answer.
  boost::asio::awaitable<void> awaitSlot(bool noOfferOut);
  void wakeWaiters();
  void ensureOpen() const;

  std::shared_ptr<MediaPeer> _peer;
  bool _polite;
  std::string _closedText;
  std::chrono::milliseconds _waitLimit;
  bool _closed = false;
  bool _busy = false;
  bool _offerOut = false;
  bool _remoteDescriptionSet = false;
  bool _reofferAfterAnswer = false;
  std::optional<SessionDescription> _unappliedOffer;
  std::vector<std::function<void()>> _waiters;
};

}  // namespace zt::platform::media
