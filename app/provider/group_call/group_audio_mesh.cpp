/*
 * Keeps a WebRTC connection from this device to each joined participant of a group call and runs
 * the screen share over the same connections. A mesh step makes the peers this side must offer to;
 * incoming offers make the others, and answers and candidates go to the session of their room and
 * sender. The service's room state decides what is allowed and receives link statuses and
 * failures, while the runtime rooms here hold audio, peers and the shared screen. A runtime room
 * must exist before a peer is made in it. State is looked up again after a wait, since a peer or
 * room may have gone by then.
 */
#include "app/provider/group_call/group_audio_mesh.h"

#include <cstdlib>
#include <mutex>

#include "app/provider/call/call_clock.h"
#include "app/provider/call/screen_capture_source.h"
#include "app/provider/call/screen_share_encoding.h"
#include "app/provider/group_call/group_call_control_service.h"
#include "common/util/logger.h"
#include "platform/capture/capture_provider.h"
#include "platform/crypto/uuid.h"
#include "platform/media/audio_io.h"
#include "platform/media/media_negotiation.h"
#include "platform/media/shared_capture_audio.h"
#include "platform/media/shared_video_source.h"
#include "platform/media/video_frame_relay.h"
#include "platform/state/container.h"

namespace zt::app {

namespace {

using JoinStatus = GroupCallParticipantJoinStatus;
using LinkStatus = GroupCallPeerLinkStatus;
namespace media = platform::media;

// Created on first use, so it does not depend on the initialisation order of globals in other
// translation units.
const common::Logger& logger() {
  static const common::Logger log("Zentrove.GroupCallService");
  return log;
}

// Puts the event, room, target and revision into one line, for example "[GROUP_CALL][MEDIA_OFFER]
// room=r1 target=f2 revision=3 force=false".
void logMediaEvent(std::string_view event, const std::string& roomId, const std::string& target,
                   std::int64_t revision, const std::string& details = {}) {
  std::string line = "[GROUP_CALL][" + std::string(event) + "] room=" + roomId +
                     " target=" + target + " revision=" + std::to_string(revision);
  if (!details.empty()) line += " " + details;
  logger().info(line);
}

// An exception_ptr can be read only by rethrowing it. It must not be null: rethrowing a null one
// is undefined behaviour.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

GroupAudioMesh::GroupAudioMesh(GroupCallService& service, GroupAudioMeshParts parts)
    : _service(service), _parts(std::move(parts)) {}

// The negotiation is closed before its peer, the same order as in closePeer and disposeRoom.
GroupAudioMesh::~GroupAudioMesh() {
  *_alive = false;
  for (auto& [id, room] : _rooms) {
    for (auto& [fingerprint, session] : room.peers) {
      session->negotiation->close();
      session->peer->close();
    }
  }
}

// Both ends work this out on their own and must reach opposite answers, so that exactly one of
// them offers. This needs both to hold the same join times; meshStep waits for that.
bool GroupAudioMesh::shouldCreateOffer(const GroupCallRoomState& room, const std::string& own,
                                       const GroupCallParticipantState& remote) {
  const GroupCallParticipantState* self = room.participantOf(own);
  if (self == nullptr || self->joinStatus != JoinStatus::joined) return false;
  // The later joiner offers: joined at 200 against 100, the device with 200 does. On equal times
  // the smaller fingerprint offers, so "aa" offers to "bb" and "bb" waits.
  if (self->joinedAt != remote.joinedAt) return self->joinedAt > remote.joinedAt;
  return own < remote.fingerprint;
}

std::size_t GroupAudioMesh::peerCount(const std::string& roomId) const {
  const auto found = _rooms.find(roomId);
  return found == _rooms.end() ? 0 : found->second.peers.size();
}

// Returns at once; the step runs as its own task and checks the room state when it gets its turn.
void GroupAudioMesh::scheduleMesh(const std::string& roomId) {
  _parts.clock->spawn(meshStep(roomId));
}

// An existing room comes back untouched, so repeated calls open the audio once. Only a new one
// takes its mute setting from the room state; later changes come through setMuted.
GroupAudioMesh::RuntimeRoom& GroupAudioMesh::ensureRuntimeRoom(const GroupCallRoomState& room) {
  if (auto found = _rooms.find(room.roomId); found != _rooms.end()) return found->second;
  // Opened before the room is stored, so a failure leaves no half-made room behind.
  std::shared_ptr<media::AudioIO> audio = _parts.peers->openAudio(room.roomId);
  RuntimeRoom& made = _rooms[room.roomId];
  made.roomId = room.roomId;
  made.audio = std::move(audio);
  made.muted = room.localMuted;
  return made;
}

// Returns null both for an unknown room and for an unknown peer. The shared pointer keeps the
// session usable across a wait even if closePeer drops it from the map.
std::shared_ptr<GroupAudioMesh::PeerSession> GroupAudioMesh::sessionOf(
    const std::string& roomId, const std::string& remote) const {
  const auto room = _rooms.find(roomId);
  if (room == _rooms.end()) return nullptr;
  const auto peer = room->second.peers.find(remote);
  return peer == room->second.peers.end() ? nullptr : peer->second;
}

// Returns the held session or makes one, and throws if the room has no runtime part. Callers that
// may come first must run ensureRuntimeRoom before this.
asio::awaitable<std::shared_ptr<GroupAudioMesh::PeerSession>> GroupAudioMesh::ensurePeer(
    std::string remote, std::string roomId) {
  if (auto existing = sessionOf(roomId, remote)) co_return existing;
  auto roomIt = _rooms.find(roomId);
  if (roomIt == _rooms.end()) throw std::runtime_error("group call room has no media");
  std::shared_ptr<media::AudioIO> audio = roomIt->second.audio;
  const bool muted = roomIt->second.muted;
  // Peer events may arrive after this object is gone. The callbacks hold only a weak pointer and
  // test it before they touch any member.
  std::weak_ptr<bool> alive = _alive;
  media::MediaPeerEvents events;
  events.onIceCandidate = [this, alive, roomId, remote](media::IceCandidate candidate) {
    if (!alive.expired()) onLocalCandidate(roomId, remote, candidate);
  };
  events.onConnectionState = [this, alive, roomId, remote](std::string state) {
    if (!alive.expired()) onConnectionState(roomId, remote, state);
  };
  events.onRemoteTrack = [this, alive, roomId, remote](media::RemoteTrack track) {
    if (!alive.expired()) onRemoteTrack(roomId, remote, track, true);
  };
  events.onRemoteTrackRemoved = [this, alive, roomId, remote](media::RemoteTrack track) {
    if (!alive.expired()) onRemoteTrack(roomId, remote, track, false);
  };
  auto creating = _parts.peers->createPeer(std::move(audio), remote, std::move(events));
  std::shared_ptr<media::MediaPeer> peer = co_await std::move(creating);
  // Another operation may have made the peer or released the room while this one waited.
  if (auto existing = sessionOf(roomId, remote)) {
    // The peer made here lost the race. It is closed and the stored one is used, so a pair never
    // has two sessions in the map.
    peer->close();
    co_return existing;
  }
  // Found anew because the iterator from before the wait may point to an erased room.
  roomIt = _rooms.find(roomId);
  if (roomIt == _rooms.end()) {
    peer->close();
    throw std::runtime_error("group call room was released");
  }
  peer->setAudioMuted(muted);
  // Only the owner's frames reach the screens; the relay drops every other peer's.
  peer->setVideoFrameSink([frames = _service.remoteShareFrames(roomId),
                           remote](std::shared_ptr<const media::VideoFrame> frame) {
    frames->offer(remote, std::move(frame));
  });
  // Somebody who joins during a share gets the screen with the first negotiation. A failure here
  // is only logged, so the audio connection is still made.
  if (roomIt->second.screen) {
    try {
      linkScreen(roomIt->second, *peer);
    } catch (const std::exception& e) {
      logger().warning("[GROUP][SCREEN] screen not linked to a new peer room=" + roomId + ": " +
                       e.what());
    }
  }
  // Read after the wait, so that the roles follow the present state. A participant that is not
  // listed leaves this side as the polite one.
  const GroupCallRoomState* held = _service.state().roomsById.find(roomId);
  const GroupCallParticipantState* other = held != nullptr ? held->participantOf(remote) : nullptr;
  const bool offers =
      other != nullptr && shouldCreateOffer(*held, _service.ownFingerprint(), *other);
  auto session = std::make_shared<PeerSession>();
  // When two offers cross, the polite side gives up its own. The side that should offer is
  // impolite, so the two ends must not both take the same role.
  session->negotiation = std::make_shared<media::MediaNegotiation>(
      peer, /*polite=*/!offers, "Media peer closed", _parts.limits.negotiationWait);
  session->peer = std::move(peer);
  // Candidates that came before the peer existed move into the session in their order of arrival.
  // They still wait there until the remote description is set.
  const auto early = _earlyCandidates.find({roomId, remote});
  if (early != _earlyCandidates.end()) {
    session->pendingCandidates = std::move(early->second);
    _earlyCandidates.erase(early);
  }
  // Stored only once it is complete. There is no wait between the check above and this line, so no
  // other task can put a session in between.
  roomIt->second.peers[remote] = session;
  _service.updatePeerLink(roomId, remote, {.status = LinkStatus::creating});
  co_return session;
}

asio::awaitable<void> GroupAudioMesh::meshStep(std::string roomId) {
  const GroupCallRoomState* held = _service.state().roomsById.find(roomId);
  const std::string own = _service.ownFingerprint();
  if (held == nullptr || held->status != GroupCallRoomStatus::active) co_return;
  const GroupCallParticipantState* self = held->participantOf(own);
  if (self == nullptr || self->joinStatus != JoinStatus::joined) co_return;
  // Until the coordinator's snapshot has given this device its join time, the pairs' offer
  // sides are not settled.
  if (!_service.joinTimesSettled(roomId)) co_return;
  // A copy, because the loop below waits, and the state that held points into may change during
  // that time.
  const GroupCallRoomState room = *held;
  std::exception_ptr failure;
  try {
    ensureRuntimeRoom(room);
    int started = 0;
    for (const GroupCallParticipantState& p : room.participants) {
      if (p.fingerprint == own || p.joinStatus != JoinStatus::joined) continue;
      // The other end offers for this pair; its peer is made here when that offer arrives.
      if (!shouldCreateOffer(room, own, p)) continue;
      // No connection is made for a peer that is no longer on the network.
      if (!_service.findNearbyDevice(p.fingerprint)) {
        _service.markParticipantFailed(roomId, p.fingerprint, "offline");
        continue;
      }
      auto ensuring = ensurePeer(p.fingerprint, roomId);
      const std::shared_ptr<PeerSession> session = co_await std::move(ensuring);
      // The pair is already negotiated, connected or about to be, so running the step again after
      // a further join leaves existing links alone.
      if (session->negotiation->remoteDescriptionSet() || session->connected ||
          session->makingOffer)
        continue;
      // Started without waiting for it, so a slow or unreachable peer does not hold up the offers
      // to the others.
      _parts.clock->spawn(createOfferForPeer(p.fingerprint, roomId));
      // Offers go out in pairs with a pause after each pair: for five new peers, after the second
      // and the fourth. Skipped participants do not count.
      if (++started % 2 == 0) {
        auto pausing = _parts.clock->pause(_parts.limits.offerPause);
        co_await std::move(pausing);
      }
    }
  } catch (...) {
    // Covers opening the audio and making peers. It ends the loop and is reported as the room's
    // error; a failed offer is handled in its own task and does not arrive here.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string text = errorText(failure);
  logger().warning("group call mesh setup failed room=" + roomId + " error=" + text);
  _service.setRoomError(roomId, classifyGroupCallFailureReason(failure, text));
}

// Without force it does nothing for a pair that is already negotiated or under way. With force it
// renegotiates a live link, as a change of the screen share requires.
asio::awaitable<void> GroupAudioMesh::createOfferForPeer(std::string remote, std::string roomId,
                                                         bool force) {
  const GroupCallRoomState* held = _service.state().roomsById.find(roomId);
  if (held == nullptr || !_rooms.contains(roomId)) co_return;
  std::optional<common::Device> device = _service.findNearbyDevice(remote);
  if (!device) {
    _service.markParticipantFailed(roomId, remote, "offline");
    co_return;
  }
  auto ensuring = ensurePeer(remote, roomId);
  const std::shared_ptr<PeerSession> session = co_await std::move(ensuring);
  // No wait lies between this test and setting makingOffer, so two unforced calls cannot both go
  // on.
  if (!force && (session->negotiation->remoteDescriptionSet() || session->connected ||
                 session->makingOffer)) {
    co_return;
  }
  session->makingOffer = true;
  session->offerRevision += 1;
  // Kept as a local value because receiveOffer may overwrite the session's counter while this
  // offer is being prepared. With the counter at 3, this offer is sent as revision 4.
  const std::int64_t revision = session->offerRevision;
  logMediaEvent("MEDIA_OFFER", roomId, remote, revision,
                std::string("force=") + (force ? "true" : "false"));
  _service.updatePeerLink(
      roomId, remote,
      {.status = LinkStatus::offering, .revision = revision, .clearErrorMessage = true});
  std::exception_ptr failure;
  try {
    // Runs on the text of the offer, so the share and its quality are read at that moment, not
    // when this function started.
    media::MediaNegotiation::Edit edit = [this, roomId](const std::string& sdp) {
      return tuneSdp(roomId, sdp);
    };
    media::MediaNegotiation::Deliver deliver =
        [this, roomId, remote, revision,
         device = *device](media::SessionDescription offer) -> asio::awaitable<void> {
      // The join time runs from just before sending, so making the peer does not use it up. An
      // answer, a connection or an audio track stops the timer.
      startJoinTimeout(roomId, remote);
      const GroupCallRoomState* room = _service.state().roomsById.find(roomId);
      GroupCallMediaOfferDto dto;
      dto.requestId = platform::crypto::generateUuidV4();
      dto.roomId = roomId;
      // The room may have left the state by the time the offer is ready; the group id is then sent
      // empty.
      dto.groupId = room != nullptr ? room->groupId : "";
      dto.senderFingerprint = _service.ownFingerprint();
      dto.targetFingerprint = remote;
      dto.createdAt = _parts.clock->now();
      dto.revision = revision;
      dto.sdp = std::move(offer.sdp);
      dto.type = std::move(offer.type);
      auto sending = _parts.control->sendMediaOffer(std::move(dto), device);
      co_await std::move(sending);
    };
    auto offering = session->negotiation->offer(std::move(edit), std::move(deliver));
    co_await std::move(offering);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared on success and failure alike, which is why the exception is only stored above. Left
  // set, it would block later unforced offers to this peer.
  session->makingOffer = false;
  if (!failure) co_return;
  // The join timer keeps running: a peer that never got the offer turns into join-timeout.
  _service.markParticipantFailed(roomId, remote, "offer-failed");
  _service.updatePeerLink(
      roomId, remote,
      {.status = LinkStatus::failed,
       .errorMessage = classifyGroupCallFailureReason(failure, errorText(failure))});
}

// Accepts an offer only in a live room that this device has joined or has marked as accepted. The
// second case covers an offer that overtakes this device's own join in the state.
asio::awaitable<void> GroupAudioMesh::receiveOffer(GroupCallMediaOfferDto offer) {
  const GroupCallRoomState* held = _service.state().roomsById.find(offer.roomId);
  if (held == nullptr || !held->isLive()) co_return;
  const std::string own = _service.ownFingerprint();
  const GroupCallParticipantState* self = held->participantOf(own);
  const bool joined = self != nullptr && self->joinStatus == JoinStatus::joined;
  if (!joined && !_service.carriesAcceptedMark(offer.roomId)) co_return;
  logMediaEvent("RECV_MEDIA_OFFER", offer.roomId, offer.senderFingerprint, offer.revision);
  const GroupCallRoomState room = *held;
  ensureRuntimeRoom(room);
  auto ensuring = ensurePeer(offer.senderFingerprint, offer.roomId);
  const std::shared_ptr<PeerSession> session = co_await std::move(ensuring);
  // Takes over the offerer's revision, so that the answer and the candidates sent from here carry
  // the same number as the offer they belong to.
  session->offerRevision = offer.revision;
  _service.updatePeerLink(offer.roomId, offer.senderFingerprint,
                          {.status = LinkStatus::answering, .revision = offer.revision});
  // Passed to the negotiation as a step of taking the offer. The flush does nothing while the
  // remote description is unset, so calling it too early loses no candidate.
  std::function<asio::awaitable<void>()> applied = [this, session]() -> asio::awaitable<void> {
    auto flushing = flushPendingCandidates(session);
    co_await std::move(flushing);
  };
  const std::string roomId = offer.roomId;
  media::MediaNegotiation::Edit edit = [this, roomId](const std::string& sdp) {
    return tuneSdp(roomId, sdp);
  };
  media::MediaNegotiation::Deliver deliver =
      [this, offer, own](media::SessionDescription answer) -> asio::awaitable<void> {
    // Looked up when the answer is ready, since the address may have changed or the peer may have
    // left; with no device, nothing is sent.
    std::optional<common::Device> device = _service.findNearbyDevice(offer.senderFingerprint);
    if (!device) co_return;
    GroupCallMediaAnswerDto dto;
    dto.requestId = platform::crypto::generateUuidV4();
    dto.roomId = offer.roomId;
    dto.groupId = offer.groupId;
    dto.senderFingerprint = own;
    dto.targetFingerprint = offer.senderFingerprint;
    dto.createdAt = _parts.clock->now();
    dto.revision = offer.revision;
    dto.sdp = std::move(answer.sdp);
    dto.type = std::move(answer.type);
    auto sending = _parts.control->sendMediaAnswer(std::move(dto), std::move(*device));
    co_await std::move(sending);
  };
  media::SessionDescription remote{.type = offer.type, .sdp = offer.sdp};
  auto taking = session->negotiation->takeOffer(std::move(remote), std::move(applied),
                                                std::move(edit), std::move(deliver));
  // Starts with a valid value only because the result is assigned inside the try block; a failure
  // leaves the function through the rethrow.
  media::MediaNegotiation::Taken taken = media::MediaNegotiation::Taken::answered;
  try {
    taken = co_await std::move(taking);
  } catch (const std::exception& e) {
    // The offerer hears nothing back: say here why its offer went unanswered.
    logger().warning("[GROUP_CALL][MEDIA] answer failed room=" + roomId +
                     " target=" + offer.senderFingerprint + " error=" + e.what());
    throw;
  }
  if (taken == media::MediaNegotiation::Taken::keptOurs) {
    // Ours stays; the peer answers it and offers its change again afterwards.
    logger().info("[GROUP_CALL][MEDIA] offers crossed, keeping ours room=" + roomId +
                  " target=" + offer.senderFingerprint);
    co_return;
  }
  // A renegotiation of a live link reports no new connection: the link is up again as it was.
  if (session->connected && sessionOf(roomId, offer.senderFingerprint) == session) {
    _service.updatePeerLink(roomId, offer.senderFingerprint, {.status = LinkStatus::connected});
  }
  if (taken == media::MediaNegotiation::Taken::answeredGaveWay) {
    logger().info("[GROUP_CALL][MEDIA] offers crossed, took the peer's room=" + roomId +
                  " target=" + offer.senderFingerprint);
    // This side dropped its own offer, and with it the change it carried, such as a started share.
    // Force is needed because the remote description is now set and a plain call would return.
    _parts.clock->spawn(createOfferForPeer(offer.senderFingerprint, roomId, /*force=*/true));
  }
}

// An answer never makes a session: without one, there is no offer here that it could belong to.
asio::awaitable<void> GroupAudioMesh::receiveAnswer(GroupCallMediaAnswerDto answer) {
  const std::shared_ptr<PeerSession> session = sessionOf(answer.roomId, answer.senderFingerprint);
  if (!session) co_return;
  logMediaEvent("RECV_MEDIA_ANSWER", answer.roomId, answer.senderFingerprint, answer.revision);
  media::SessionDescription remote{.type = answer.type, .sdp = answer.sdp};
  auto taking = session->negotiation->takeAnswer(std::move(remote));
  const bool taken = co_await std::move(taking);
  // Its offer was dropped when offers crossed, or it came twice.
  if (!taken) co_return;
  // Candidates that came ahead of the answer can be added now that the remote description is set.
  auto flushing = flushPendingCandidates(session);
  co_await std::move(flushing);
  cancelJoinTimeout(answer.roomId, answer.senderFingerprint);
  // The link counts as connected from the answer on, while session->connected is set only by the
  // transport state or an audio track.
  _service.updatePeerLink(
      answer.roomId, answer.senderFingerprint,
      {.status = LinkStatus::connected, .revision = answer.revision, .clearErrorMessage = true});
}

// A candidate takes one of three ways: without a session it waits under its room and sender, with
// one but no remote description it waits in the session, otherwise it is added at once.
asio::awaitable<void> GroupAudioMesh::receiveCandidate(GroupCallMediaCandidateDto candidate) {
  logMediaEvent("RECV_MEDIA_CANDIDATE", candidate.roomId, candidate.senderFingerprint,
                candidate.revision);
  const std::shared_ptr<PeerSession> session =
      sessionOf(candidate.roomId, candidate.senderFingerprint);
  if (!session) {
    // The sender's offer may still be on its way: keep the candidate for the peer it makes.
    const GroupCallRoomState* held = _service.state().roomsById.find(candidate.roomId);
    if (held == nullptr || !held->isLive()) co_return;
    auto& queue = _earlyCandidates[{candidate.roomId, candidate.senderFingerprint}];
    // The limit applies to each room and sender. Further candidates are dropped, so a sender whose
    // offer never arrives cannot make the queue grow without end.
    if (queue.size() < kMaxEarlyCandidates) queue.push_back(std::move(candidate));
    co_return;
  }
  // WebRTC cannot use a candidate before the remote description is set, so it is kept for
  // flushPendingCandidates.
  if (!session->negotiation->remoteDescriptionSet()) {
    session->pendingCandidates.push_back(std::move(candidate));
    co_return;
  }
  media::IceCandidate ice{.candidate = candidate.candidate,
                          .sdpMid = candidate.sdpMid,
                          .sdpMLineIndex = candidate.sdpMLineIndex};
  auto adding = session->peer->addIceCandidate(std::move(ice));
  co_await std::move(adding);
}

asio::awaitable<void> GroupAudioMesh::flushPendingCandidates(std::shared_ptr<PeerSession> session) {
  if (!session->negotiation->remoteDescriptionSet() || session->pendingCandidates.empty())
    co_return;
  // Taken out before the first wait: a candidate that arrives meanwhile could otherwise change the
  // vector during the loop, and a second flush would add the same ones again.
  const std::vector<GroupCallMediaCandidateDto> queued = std::move(session->pendingCandidates);
  // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
  session->pendingCandidates.clear();
  for (const GroupCallMediaCandidateDto& c : queued) {
    media::IceCandidate ice{
        .candidate = c.candidate, .sdpMid = c.sdpMid, .sdpMLineIndex = c.sdpMLineIndex};
    auto adding = session->peer->addIceCandidate(std::move(ice));
    co_await std::move(adding);
  }
}

// A new offer restarts the full time for its pair; there is at most one timer for each room and
// peer.
void GroupAudioMesh::startJoinTimeout(const std::string& roomId, const std::string& remote) {
  cancelJoinTimeout(roomId, remote);
  std::weak_ptr<bool> alive = _alive;
  std::unique_ptr<CallTimer> timer =
      _parts.clock->startTimer(_parts.limits.joinTimeout, [this, alive, roomId, remote] {
        if (alive.expired()) return;
        // Marks both the participant and its link as failed. The session itself stays, so a late
        // answer can still bring the link up.
        _service.markParticipantFailed(roomId, remote, "join-timeout");
        _service.updatePeerLink(roomId, remote,
                                {.status = LinkStatus::failed, .errorMessage = "join-timeout"});
      });
  if (timer) _joinTimers[key(roomId, remote)] = std::move(timer);
}

// Dropping the timer object is what cancels it. Nothing happens if none is running.
void GroupAudioMesh::cancelJoinTimeout(const std::string& roomId, const std::string& remote) {
  _joinTimers.erase(key(roomId, remote));
}

void GroupAudioMesh::failLink(const std::string& roomId, const std::string& remote,
                              const std::string& reason) {
  _service.updatePeerLink(roomId, remote, {.status = LinkStatus::failed, .errorMessage = reason});
  _service.markParticipantFailed(roomId, remote, reason);
}

// Events for a peer that has been taken out of its room are ignored, so a late state change cannot
// bring back a closed link.
void GroupAudioMesh::onConnectionState(const std::string& roomId, const std::string& remote,
                                       const std::string& state) {
  const std::shared_ptr<PeerSession> session = sessionOf(roomId, remote);
  if (!session) return;
  if (state == "connected") {
    // The connection came back within the grace time, so the pending failure is dropped.
    session->disconnectGrace.reset();
    session->connected = true;
    cancelJoinTimeout(roomId, remote);
    _service.updatePeerLink(roomId, remote,
                            {.status = LinkStatus::connected, .clearErrorMessage = true});
  } else if (state == "failed") {
    session->disconnectGrace.reset();
    failLink(roomId, remote, "ice-failed");
  } else if (state == "disconnected") {
    // WebRTC may recover from "disconnected" by itself, so failure is only scheduled. A repeated
    // report keeps the first timer and does not extend the time.
    if (session->disconnectGrace) return;
    std::weak_ptr<bool> alive = _alive;
    // The session owns this timer. A strong pointer in its callback would make the two keep each
    // other alive.
    std::weak_ptr<PeerSession> weak = session;
    session->disconnectGrace = _parts.clock->startTimer(
        _parts.limits.disconnectGrace, [this, alive, weak, roomId, remote] {
          const std::shared_ptr<PeerSession> still = weak.lock();
          // Nothing is reported if the mesh is gone or the peer was closed or replaced meanwhile;
          // the failure would hit the wrong link.
          if (alive.expired() || !still || sessionOf(roomId, remote) != still) return;
          if (still->peer->connectionState() == "connected") return;
          failLink(roomId, remote, "ice-failed");
        });
  } else if (state == "closed") {
    session->disconnectGrace.reset();
    _service.updatePeerLink(roomId, remote, {.status = LinkStatus::closed});
  }
}

// An added audio track counts as proof of a connection, as much as the connected state does. A
// removed one is ignored, since the connection state reports the loss of a link.
void GroupAudioMesh::onRemoteTrack(const std::string& roomId, const std::string& remote,
                                   const media::RemoteTrack& track, bool added) {
  const std::shared_ptr<PeerSession> session = sessionOf(roomId, remote);
  if (!session) return;
  if (track.kind == media::MediaKind::audio) {
    if (!added) return;
    session->connected = true;
    cancelJoinTimeout(roomId, remote);
    _service.updatePeerLink(
        roomId, remote,
        {.status = LinkStatus::connected, .hasRemoteAudio = true, .clearErrorMessage = true});
    return;
  }
  // A video track here means the peer's screen. Its coming and going changes only this flag and
  // leaves the link status alone.
  _service.updatePeerLink(roomId, remote, {.hasRemoteScreen = added});
}

void GroupAudioMesh::onLocalCandidate(const std::string& roomId, const std::string& remote,
                                      const media::IceCandidate& candidate) {
  // An empty candidate marks the end of gathering and is not passed on.
  if (candidate.candidate.empty()) return;
  const GroupCallRoomState* room = _service.state().roomsById.find(roomId);
  const std::shared_ptr<PeerSession> session = sessionOf(roomId, remote);
  if (room == nullptr || !session) return;
  std::optional<common::Device> device = _service.findNearbyDevice(remote);
  if (!device) return;
  GroupCallMediaCandidateDto dto;
  dto.requestId = platform::crypto::generateUuidV4();
  dto.roomId = roomId;
  dto.groupId = room->groupId;
  dto.senderFingerprint = _service.ownFingerprint();
  dto.targetFingerprint = remote;
  dto.createdAt = _parts.clock->now();
  // Ties the candidate to the negotiation under way: the own offer's revision, or the one taken
  // over in receiveOffer.
  dto.revision = session->offerRevision;
  dto.candidate = candidate.candidate;
  dto.sdpMid = candidate.sdpMid;
  dto.sdpMLineIndex = candidate.sdpMLineIndex;
  // Not waited for; a candidate that cannot be sent is not reported.
  _parts.clock->spawn([](std::shared_ptr<GroupCallControlService> control,
                         GroupCallMediaCandidateDto c, common::Device to) -> asio::awaitable<void> {
    try {
      auto sending = control->sendMediaCandidate(std::move(c), std::move(to));
      co_await std::move(sending);
    } catch (const std::exception&) {
    }
  }(_parts.control, std::move(dto), std::move(*device)));
}

// Clears the timer and the early candidates even when no peer exists, so nothing left from this
// participant can act on a later connection.
asio::awaitable<void> GroupAudioMesh::closePeer(std::string roomId, std::string fingerprint) {
  cancelJoinTimeout(roomId, fingerprint);
  _earlyCandidates.erase({roomId, fingerprint});
  auto room = _rooms.find(roomId);
  if (room == _rooms.end()) co_return;
  auto found = room->second.peers.find(fingerprint);
  if (found == room->second.peers.end()) co_return;
  // Taken out of the map before closing, so events raised by the close find no session and report
  // nothing. The local pointer keeps it alive until both parts are closed.
  std::shared_ptr<PeerSession> session = std::move(found->second);
  room->second.peers.erase(found);
  session->disconnectGrace.reset();
  session->negotiation->close();
  session->peer->close();
}

asio::awaitable<void> GroupAudioMesh::disposeRoom(std::string roomId) {
  // Takes the whole room out first, so callbacks during the closing below find neither room nor
  // peer. The node keeps the audio, the screen and the sessions until the function ends.
  const auto node = _rooms.extract(roomId);
  // The separator belongs to the prefix: "r1::" does not match a timer of room "r10", which plain
  // "r1" would.
  const std::string prefix = roomId + "::";
  for (auto it = _joinTimers.begin(); it != _joinTimers.end();) {
    it = it->first.rfind(prefix, 0) == 0 ? _joinTimers.erase(it) : std::next(it);
  }
  for (auto it = _earlyCandidates.begin(); it != _earlyCandidates.end();) {
    it = it->first.first == roomId ? _earlyCandidates.erase(it) : std::next(it);
  }
  // Checked only after the clean-up above, because early candidates can exist for a room that
  // never had a runtime part here.
  if (node.empty()) co_return;
  for (const auto& [fingerprint, session] : node.mapped().peers) {
    session->disconnectGrace.reset();
    session->negotiation->close();
    session->peer->close();
  }
}

void GroupAudioMesh::setMuted(const std::string& roomId, bool muted) {
  auto room = _rooms.find(roomId);
  if (room == _rooms.end()) return;
  // Stored as well as applied, so peers made later start with the same setting.
  room->second.muted = muted;
  for (const auto& [fingerprint, session] : room->second.peers) {
    session->peer->setAudioMuted(muted);
  }
}

// ---- screen share ----

namespace {

// Takes the limits from the group preset, so the encoder follows the same quality as the capture
// opened in startScreenShare.
media::VideoEncoding groupEncoding(ScreenShareQuality quality) {
  const GroupCallScreenSharePreset& preset = groupCallScreenSharePreset(quality);
  return media::VideoEncoding{.maxBitrate = preset.bitrate, .maxFramerate = preset.frameRate};
}

}  // namespace

// Read from the room state at each call, so a changed quality takes effect with the next link or
// negotiation; a room that is gone gives the default.
ScreenShareQuality GroupAudioMesh::qualityOf(const std::string& roomId) const {
  const GroupCallRoomState* room = _service.state().roomsById.find(roomId);
  return room != nullptr ? room->screenShareQuality : kDefaultScreenShareQuality;
}

// Used for offers and answers alike, so both directions of a negotiation are tuned for the share
// as it stands at that moment.
std::string GroupAudioMesh::tuneSdp(const std::string& roomId, const std::string& sdp) const {
  return tuneSdpForScreenShare(ScreenShareCopy::group, sdp, sharesScreen(roomId),
                               qualityOf(roomId));
}

bool GroupAudioMesh::sharesScreen(const std::string& roomId) const {
  const auto found = _rooms.find(roomId);
  return found != _rooms.end() && found->second.screen != nullptr;
}

// The encoding limits are set before the source, so the first frames already fall under them.
// Without a screen the null source detaches the video.
void GroupAudioMesh::linkScreen(const RuntimeRoom& room, media::MediaPeer& peer) const {
  if (room.screen) peer.setVideoEncoding(groupEncoding(qualityOf(room.roomId)));
  peer.setVideoSource(room.screen);
}

// Opens the capture, links it to the peers present and then renegotiates. Peers that come later
// get it in ensurePeer. An unknown room or a missing capture throws before any share is stored.
asio::awaitable<void> GroupAudioMesh::startScreenShare(std::string roomId,
                                                       std::optional<std::string> sourceId) {
  const GroupCallRoomState* held = _service.state().roomsById.find(roomId);
  if (held == nullptr)
    throw GroupCallStateError(
        _service.localized("Group call room not found.", "未找到群通话房间。"));
  const GroupCallRoomState room = *held;
  RuntimeRoom& runtime = ensureRuntimeRoom(room);
  if (runtime.screen) co_return;  // a share runs already
  const std::string noVideoTrack =
      _service.localized("Could not acquire a screen video track.", "无法获取屏幕视频轨道。");
  if (!_parts.screenCapture) throw GroupCallStateError(noVideoTrack);
  logger().info("[GROUP][SCREEN] getDisplayMedia start room=" + roomId +
                " sourceId=" + sourceId.value_or("null") +
                " quality=" + screenShareQualityText(room.screenShareQuality));
  std::shared_ptr<media::VideoSource> capture =
      _parts.screenCapture->open(sourceId, room.screenShareQuality);
  if (!capture) throw GroupCallStateError(noVideoTrack);
  // The wrapper lets one capture feed every peer of the room, instead of opening the screen once
  // for each of them.
  runtime.screen = media::makeSharedVideoSource(std::move(capture));
  // Remembered so that restartScreenShare can open the same source again without asking the user.
  runtime.screenSourceId = sourceId;
  try {
    // The capture starts with the first link; a capture that cannot run fails the share.
    for (const auto& [fingerprint, session] : runtime.peers) linkScreen(runtime, *session->peer);
  } catch (...) {
    // Undoes a partly linked share. The screen is reset first, so the room no longer counts as
    // sharing and a new start is possible.
    runtime.screen.reset();
    for (const auto& [fingerprint, session] : runtime.peers) {
      try {
        // Errors while unlinking are swallowed so that each peer gets its turn and the throw below
        // still passes on the original failure.
        session->peer->setVideoSource(nullptr);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  logger().info("[GROUP][SCREEN] localScreenSharing=true room=" + roomId +
                " peers=" + std::to_string(runtime.peers.size()));
  // Not waited for: the share counts as started once it is linked, while the offers go out in
  // their own tasks. A peer sees the screen after its renegotiation.
  _parts.clock->spawn(renegotiateAllPeers(roomId));
}

// Does nothing when no share runs, so it can be called twice.
asio::awaitable<void> GroupAudioMesh::stopScreenShare(std::string roomId) {
  auto found = _rooms.find(roomId);
  if (found == _rooms.end() || !found->second.screen) co_return;
  // Cleared before the peers are unlinked and the offers are made, so tuneSdp treats the room as
  // not sharing and a joining peer is not given the old screen.
  found->second.screen.reset();
  for (const auto& [fingerprint, session] : found->second.peers) {
    // Caught for each peer separately: one that cannot be unlinked must not keep the others from
    // letting go or stop the renegotiation.
    try {
      session->peer->setVideoSource(nullptr);
    } catch (const std::exception& e) {
      logger().warning("[GROUP][SCREEN] screen not unlinked room=" + roomId + ": " + e.what());
    }
  }
  logger().info("[GROUP][SCREEN] local share stopped room=" + roomId);
  auto renegotiating = renegotiateAllPeers(roomId);
  co_await std::move(renegotiating);
}

// Opens the remembered source again at the room's present quality. The quality must therefore be
// changed in the room state before this is called.
asio::awaitable<void> GroupAudioMesh::restartScreenShare(std::string roomId) {
  auto found = _rooms.find(roomId);
  if (found == _rooms.end() || !found->second.screen || !_parts.screenCapture) co_return;
  RuntimeRoom& runtime = found->second;
  const ScreenShareQuality quality = qualityOf(roomId);
  logger().info("[GROUP][SCREEN] capture again room=" + roomId +
                " sourceId=" + runtime.screenSourceId.value_or("null") +
                " quality=" + screenShareQualityText(quality));
  // The new capture is opened while the old one still runs, so a failure here throws and leaves
  // the present share as it was.
  std::shared_ptr<media::VideoSource> capture =
      _parts.screenCapture->open(runtime.screenSourceId, quality);
  if (!capture)
    throw GroupCallStateError(
        _service.localized("Could not acquire a screen video track.", "无法获取屏幕视频轨道。"));
  // Each peer lets go of the old capture as it takes the new one.
  runtime.screen = media::makeSharedVideoSource(std::move(capture));
  for (const auto& [fingerprint, session] : runtime.peers) linkScreen(runtime, *session->peer);
  // The offers are needed as well as the new source, because the SDP is tuned to the quality and
  // the peers still hold the old description.
  auto renegotiating = renegotiateAllPeers(roomId);
  co_await std::move(renegotiating);
}

asio::awaitable<void> GroupAudioMesh::renegotiateAllPeers(std::string roomId) {
  const auto found = _rooms.find(roomId);
  if (found == _rooms.end()) co_return;
  // The fingerprints are copied because peers may join or leave during the pauses, which would
  // invalidate an iterator into the map.
  std::vector<std::string> remotes;
  for (const auto& [fingerprint, session] : found->second.peers) remotes.push_back(fingerprint);
  int started = 0;
  for (const std::string& remote : remotes) {
    // Forced because these peers normally have a remote description already. The pacing is the
    // same as in meshStep: a pause after every second offer.
    _parts.clock->spawn(createOfferForPeer(remote, roomId, /*force=*/true));
    if (++started % 2 == 0) {
      auto pausing = _parts.clock->pause(_parts.limits.offerPause);
      co_await std::move(pausing);
    }
  }
}

// ---- program wiring ----

namespace {

// ZENTROVE_GROUP_CALL_TONE=<hz> makes the microphone a test tone and gives each remote
// participant its own analyser (the e2e tests' instances tell the participants apart by tone).
std::optional<double> testTone() {
  // An unset and an empty variable both mean the real microphone.
  const char* tone = std::getenv("ZENTROVE_GROUP_CALL_TONE");
  if (tone == nullptr || *tone == '\0') return std::nullopt;
  return std::atof(tone);
}

asio::awaitable<std::shared_ptr<media::MediaPeer>> createPeerOn(
    asio::any_io_executor executor, std::shared_ptr<media::AudioIO> audio, std::string remote,
    media::MediaPeerEvents events) {
  if (const std::optional<double> hz = testTone()) {
    // Replaces the audio passed in, for this peer only; its remote sound goes to the analyser
    // registered under its fingerprint.
    audio = media::AudioIO::tone(*hz, groupCallToneAnalyser(remote));
  }
  media::MediaPeerOptions options;
  // Tests in a namespace with only loopback need ICE on 127.0.0.1.
  const char* loopback = std::getenv("ZENTROVE_WEBRTC_LOOPBACK_ICE");
  // Only the exact value "1" turns it on; "true" or an empty value leaves it off.
  options.loopbackIce = loopback != nullptr && std::string(loopback) == "1";
  auto creating = media::createMediaPeer(executor, std::move(audio), std::move(events), options);
  co_return co_await std::move(creating);
}

}  // namespace

// Returns the same analyser for the same participant each time, so a caller can read what the
// connection feeds. Entries stay until the program ends.
std::shared_ptr<media::ToneAnalyser> groupCallToneAnalyser(const std::string& remote) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<media::ToneAnalyser>> analysers;
  // Lookup and creation happen under one lock, so two simultaneous first calls for a participant
  // cannot make two analysers.
  std::lock_guard lock(mutex);
  auto& analyser = analysers[remote];
  if (!analyser) analyser = std::make_shared<media::ToneAnalyser>();
  return analyser;
}

namespace {

// One microphone per room, shared by all of the room's connections; webrtcbin peers.
class ProgramGroupCallPeers final : public GroupCallPeers {
 public:
  explicit ProgramGroupCallPeers(asio::any_io_executor executor) : _executor(std::move(executor)) {}

  std::shared_ptr<media::AudioIO> openAudio(const std::string&) override {
    // The system audio is wrapped once for the room, and the mesh hands this same object to each
    // peer, so they share one capture of the microphone.
    return media::makeSharedCaptureAudio(media::AudioIO::system());
  }

  asio::awaitable<std::shared_ptr<media::MediaPeer>> createPeer(
      std::shared_ptr<media::AudioIO> audio, std::string remote,
      media::MediaPeerEvents events) override {
    return createPeerOn(_executor, std::move(audio), std::move(remote), std::move(events));
  }

 private:
  asio::any_io_executor _executor;
};

}  // namespace

// The peers and the clock get the same executor, so timers, spawned steps and media connections
// belong to the loop on which the state lives.
std::shared_ptr<GroupAudioMesh> makeProgramGroupAudioMesh(platform::state::Ref& ref,
                                                          GroupCallService& service) {
  const asio::any_io_executor executor = ref.home().executor();
  return std::make_shared<GroupAudioMesh>(
      service, GroupAudioMeshParts{
                   .control = ref.read(groupCallControlProvider),
                   .peers = std::make_shared<ProgramGroupCallPeers>(executor),
                   .clock = std::make_shared<LoopCallClock>(executor, &logger(),
                                                            "group call media step failed"),
                   .screenCapture = std::make_shared<ProviderScreenCapture>(
                       std::make_shared<const platform::capture::CaptureProvider>(
                           platform::capture::CaptureProvider::optionsFromEnvironment()),
                       ProviderScreenCapture::Numbers::group),
               });
}

}  // namespace zt::app
