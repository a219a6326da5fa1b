/*
 * Runs the half of a group call that belongs to a device invited by another. An invitation is
 * stored as an incoming room, the answer turns it active or ended, and the coordinator's snapshots
 * are then merged into the held copy until this device leaves or an end arrives. Room data comes
 * from the coordinator, while microphone, screen capture and links stay local. Two sets of room
 * ids support this: one for acceptances being sent, one for rooms whose join times the coordinator
 * has confirmed. Snapshots can arrive while an answer is still waiting, so state is read again
 * after waits.
 */
#include "app/provider/group_call/group_call_member.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/model/nearby/device_capability.h"
#include "app/provider/group_call/group_call_control_service.h"
#include "app/provider/group_call/group_call_room_edits.h"
#include "app/provider/group_call/group_call_service.h"
#include "platform/crypto/uuid.h"

namespace zt::app {

using namespace group_call;

// Stores the invitation as the active room without answering it. Refusals throw before any state
// changes, and answerInvite later works on the room stored here.
asio::awaitable<void> GroupCallMember::receiveInvite(GroupCallInviteDto invite) {
  if (_rooms.hasActiveRoom() || _rooms.oneToOneCallBusy()) {
    throw std::runtime_error(
        _rooms.text("You are already busy in another group call.", "你当前已在另一个群通话中。"));
  }
  GroupCallRoomState room = std::move(invite.snapshot.room);
  const std::string own = _rooms.ownFingerprint();
  if (room.participantOf(own) == nullptr) {
    throw std::runtime_error(
        _rooms.text("You are not part of this group call.", "你不在这个群通话房间中。"));
  }
  room.status = RoomStatus::incoming;
  // This device's own entry is set to invited whatever the snapshot says. receiveRoomSync later
  // uses the own entry to tell an open invitation from an accepted or declined one.
  room = withParticipant(std::move(room), own, [](GroupCallParticipantState p) {
    p.joinStatus = JoinStatus::invited;
    return p;
  });
  // The coordinator's own microphone, screen and links are not this device's.
  room.peerLinks.clear();
  room.localMuted = false;
  room.localScreenSharing = false;
  room.screenShareQuality = kDefaultScreenShareQuality;
  // The room keeps the revision it came with, so later snapshots are measured against the
  // coordinator's count.
  GroupCallState next = _rooms.state();
  next.roomsById = next.roomsById.with(room);
  next.activeRoomId = room.roomId;
  _rooms.applyState(std::move(next));
  const std::string alias = _rooms.aliasOf(room.coordinatorFingerprint, room);
  auto adding = _rooms.systemMessage(
      room, static_cast<int>(room.participants.size()),
      _rooms.text(alias + " started a group call", alias + " 发起了群通话"), false, true);
  co_await std::move(adding);
}

// Sends the answer first and changes the room only once delivery is shown by a reply or, for an
// acceptance, by a snapshot.
asio::awaitable<void> GroupCallMember::answerInvite(std::string roomId, bool accepted) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(roomId);
  if (held == nullptr) {
    throw std::runtime_error(_rooms.text("Group call room not found.", "未找到群通话房间。"));
  }
  // A copy, because the held room may be replaced while the answer is being sent.
  const GroupCallRoomState room = *held;
  logRoomEvent("ANSWER_INVITE", roomId, {}, {}, "accepted=" + flag(accepted));
  // Declining needs the coordinator nearby as well. When it is not found, the method throws and
  // the room stays as it was.
  std::optional<common::Device> coordinator = _rooms.findNearbyDevice(room.coordinatorFingerprint);
  if (!coordinator)
    throw std::runtime_error(_rooms.text("Coordinator is offline.", "协调者已离线。"));
  const std::int64_t now = _rooms.now();
  const std::string own = _rooms.ownFingerprint();
  GroupCallInviteAnswerDto answer{
      .requestId = platform::crypto::generateUuidV4(),
      .roomId = roomId,
      .groupId = room.groupId,
      .senderFingerprint = own,
      .createdAt = now,
      .accepted = accepted,
      .reason = accepted ? std::nullopt : std::optional<std::string>(std::string(kDeclined))};
  // Listed just for the duration of the send. The coordinator syncs before it replies, so a
  // snapshot showing this device as joined can arrive while this coroutine still waits.
  if (accepted) _acceptingRooms.insert(roomId);
  // The exception is kept rather than passed on at once, so that the entry is removed on both
  // paths and the held room can be examined before deciding whether the send really failed.
  std::exception_ptr failure;
  try {
    auto sending = _rooms.control()->sendInviteAnswer(std::move(answer), std::move(*coordinator));
    co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (accepted) _acceptingRooms.erase(roomId);
  // Looked up again because a sync may have replaced the room during the send.
  const GroupCallRoomState* afterSend = _rooms.state().roomsById.find(roomId);
  const GroupCallParticipantState* ownAfter =
      afterSend != nullptr ? afterSend->participantOf(own) : nullptr;
  // The coordinator's snapshot marking this device joined shows the answer arrived even when
  // its reply did not (the coordinator answers only after syncing everybody).
  const bool adoptedJoined = accepted && ownAfter != nullptr &&
                             ownAfter->joinStatus == JoinStatus::joined && afterSend->isLive();
  // If the reply to an acceptance is lost but a snapshot already shows this device joined in a
  // live room, the method carries on as if the send had succeeded. A failed decline is always
  // rethrown, before the room is touched.
  if (failure && !adoptedJoined) std::rethrow_exception(failure);

  // The edit applies to the room as held now, so a snapshot merged during the send is kept and
  // only the fields set here change.
  const GroupCallRoomState updated = _rooms.updateRoom(roomId, [&](GroupCallRoomState r) {
    if (accepted) {
      r.status = RoomStatus::active;
      r.joinedAt = now;
    } else {
      r.status = RoomStatus::ended;
      r.endedAt = now;
    }
    return withParticipant(std::move(r), own, [&](GroupCallParticipantState p) {
      p.lastSeenAt = now;
      if (accepted) {
        // A join time the coordinator already assigned stays: the offer rule compares the
        // coordinator's times on every device.
        if (p.joinStatus != JoinStatus::joined || p.joinedAt == 0) p.joinedAt = now;
        p.joinStatus = JoinStatus::joined;
        p.failureReason.reset();
      } else {
        p.joinStatus = JoinStatus::declined;
      }
      return p;
    });
  });
  auto adding =
      accepted
          ? _rooms.systemMessage(updated, static_cast<int>(updated.participants.size()),
                                 _rooms.text("Joined group call", "已加入群通话"), true, false)
          : _rooms.systemMessage(updated, static_cast<int>(updated.participants.size()),
                                 _rooms.text("Declined group call", "已拒绝群通话"), false, true);
  co_await std::move(adding);
  // The room may have ended while the message was being added, and after a decline it is ended
  // anyway. Only a room still active becomes the current one and gets its mesh.
  const GroupCallRoomState* current = _rooms.state().roomsById.find(roomId);
  if (current != nullptr && current->status == RoomStatus::active) {
    GroupCallState next = _rooms.state();
    next.activeRoomId = roomId;
    _rooms.applyState(std::move(next));
    _rooms.scheduleMesh(roomId);
  }
}

// Merges a coordinator's snapshot into the held room. The checks at the top drop outdated or
// unwanted snapshots, the middle part puts this device's own values back over the snapshot, and
// the end stores the result and reacts to a changed screen share owner.
asio::awaitable<void> GroupCallMember::receiveRoomSync(GroupCallRoomSyncDto sync) {
  GroupCallRoomState snapshot = std::move(sync.snapshot.room);
  logRoomEvent("ROOM_SYNC", snapshot.roomId, sync.senderFingerprint, snapshot.revision);
  const std::string own = _rooms.ownFingerprint();
  const GroupCallRoomState* held = _rooms.state().roomsById.find(snapshot.roomId);
  // Only a lower revision is dropped. Holding 4, this device ignores 3 but merges another 4, so a
  // repeated snapshot passes through the same steps again.
  if (held != nullptr && held->revision > snapshot.revision) co_return;
  const GroupCallParticipantState* ownHeld = held != nullptr ? held->participantOf(own) : nullptr;
  const bool marked = carriesAcceptedMark(snapshot.roomId);
  // Acceptance is shown either by the mark or by a held entry that is already joined.
  const bool accepted = marked || (ownHeld != nullptr && ownHeld->joinStatus == JoinStatus::joined);
  const GroupCallParticipantState* ownSnap = snapshot.participantOf(own);
  // The coordinator alone cannot put this device into a call: a snapshot that shows it joined is
  // ignored unless it accepted here.
  if (ownSnap != nullptr && ownSnap->joinStatus == JoinStatus::joined && !accepted) co_return;
  // A device that declined or left stays out: later snapshots do not make the room live here.
  if (ownHeld != nullptr && !marked &&
      (ownHeld->joinStatus == JoinStatus::declined || ownHeld->joinStatus == JoinStatus::left)) {
    co_return;
  }
  if (held == nullptr && snapshot.isLive() && _rooms.hasActiveRoom()) {
    // An unknown room reaches this device like an invitation, and a live call here is busy.
    throw std::runtime_error(
        _rooms.text("You are already busy in another group call.", "你当前已在另一个群通话中。"));
  }

  // A copy, not a move, because the pointer to this device's entry leads into the snapshot and is
  // still used further down.
  GroupCallRoomState next = snapshot;
  std::optional<GroupCallRoomState> before;
  if (held != nullptr) {
    // Copied before the loop, since closing a peer waits and the held room may be replaced in the
    // meantime.
    const GroupCallRoomState local = *held;
    before = local;
    if (_rooms._media && _rooms._media->hasRuntime(local.roomId)) {
      for (const GroupCallParticipantState& p : local.participants) {
        if (p.fingerprint == own || p.joinStatus != JoinStatus::joined) continue;
        const GroupCallParticipantState* there = snapshot.participantOf(p.fingerprint);
        // Connections are closed for participants who were joined here and are now missing, left
        // or failed in the snapshot. Without a media runtime there is nothing to close, so the
        // loop is skipped.
        if (there == nullptr || there->joinStatus == JoinStatus::left ||
            there->joinStatus == JoinStatus::failed) {
          auto closing = _rooms.closePeer(local.roomId, p.fingerprint);
          co_await std::move(closing);
        }
      }
    }
    const bool ownerHere =
        snapshot.screenShareOwnerFingerprint && *snapshot.screenShareOwnerFingerprint == own;
    next.localMuted = local.localMuted;
    // The links describe the holder's own connections; the sender's mean nothing here.
    next.peerLinks = local.peerLinks;
    // The flag survives only while the snapshot still names this device as owner. Once the share
    // has gone elsewhere it drops to false, even if the capture is still running at this point.
    next.localScreenSharing = ownerHere && local.localScreenSharing;
    next.screenShareQuality = local.screenShareQuality;
    // An unanswered invitation stays one until this device answers it.
    if (local.status == RoomStatus::incoming && next.isLive() && ownSnap != nullptr &&
        ownSnap->joinStatus == JoinStatus::invited) {
      next.status = RoomStatus::incoming;
    }
    const GroupCallParticipantState* ownLocal = local.participantOf(own);
    if (ownLocal != nullptr) {
      // The snapshot's view of this device's microphone may lag behind, so the local value wins.
      // The sharing flag is kept locally only while this device owns the share.
      next = withParticipant(std::move(next), own, [&](GroupCallParticipantState p) {
        p.audioMuted = ownLocal->audioMuted;
        if (ownerHere) p.screenSharing = ownLocal->screenSharing;
        return p;
      });
    }
  } else {
    // The coordinator's own microphone, screen and links are not this device's.
    next.localMuted = false;
    next.localScreenSharing = false;
    next.screenShareQuality = kDefaultScreenShareQuality;
    next.peerLinks.clear();
  }
  // A snapshot that shows this device joined carries the join time the coordinator assigned. From
  // here on joinTimesSettled reports true for the room.
  if (ownSnap != nullptr && ownSnap->joinStatus == JoinStatus::joined) {
    _settledRooms.insert(next.roomId);
  }
  // Re-read after the waits above.
  GroupCallState updated = _rooms.state();
  // A snapshot of a finished room is stored but does not become the active one.
  if (next.isLive()) updated.activeRoomId = next.roomId;
  updated.roomsById = updated.roomsById.with(next);
  _rooms.applyState(std::move(updated));
  // An incoming room gets no mesh here; answerInvite schedules it after the acceptance.
  if (next.status == RoomStatus::active) _rooms.scheduleMesh(next.roomId);
  // A room seen for the first time has no earlier owner to compare with, so it brings no share
  // messages.
  if (before && before->screenShareOwnerFingerprint != next.screenShareOwnerFingerprint) {
    // The coordinator gave the share to another or to none: this device's capture stops.
    if (before->screenShareOwnerFingerprint == own && _rooms._media) {
      auto stopping = _rooms._media->stopScreenShare(next.roomId);
      co_await std::move(stopping);
    }
    auto messages = _rooms.screenShareChangeMessages(next, before);
    co_await std::move(messages);
  }
}

// Leaving means two things: the coordinator ends the room for everybody, while a member only
// withdraws itself. An unknown room, or a member's room that is no longer live, is left alone.
asio::awaitable<void> GroupCallMember::leaveRoom(std::string roomId) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(roomId);
  if (held == nullptr) co_return;
  if (held->coordinatorFingerprint == _rooms.ownFingerprint()) {
    auto ending = _rooms.endRoom(roomId, std::string(kEndedByCoordinator));
    co_await std::move(ending);
    co_return;
  }
  if (!held->isLive()) co_return;
  const GroupCallRoomState room = *held;
  // When the coordinator is not found nearby, no message is sent and the room is still closed
  // locally.
  if (std::optional<common::Device> coordinator =
          _rooms.findNearbyDevice(room.coordinatorFingerprint)) {
    GroupCallLeaveDto leave;
    leave.requestId = platform::crypto::generateUuidV4();
    leave.roomId = roomId;
    leave.groupId = room.groupId;
    leave.senderFingerprint = _rooms.ownFingerprint();
    leave.createdAt = _rooms.now();
    auto sending = _rooms.control()->sendLeave(std::move(leave), std::move(*coordinator));
    co_await std::move(sending);
  }
  const std::string own = _rooms.ownFingerprint();
  const std::int64_t now = _rooms.now();
  // The room is ended here but not entered in the summarized set, which is what lets receiveEnd
  // accept the coordinator's later end.
  const GroupCallRoomState updated = _rooms.updateRoom(roomId, [&](GroupCallRoomState r) {
    r.status = RoomStatus::ended;
    r.endedAt = now;
    return withParticipant(std::move(r), own, [](GroupCallParticipantState p) {
      p.joinStatus = JoinStatus::left;
      return p;
    });
  });
  auto disposing = _rooms.disposeRoom(roomId);
  co_await std::move(disposing);
  auto adding = _rooms.systemMessage(updated, static_cast<int>(updated.participants.size()),
                                     _rooms.text("Left group call", "已离开群通话"), true, true);
  co_await std::move(adding);
}

asio::awaitable<void> GroupCallMember::receiveEnd(GroupCallEndDto end) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(end.roomId);
  // One summary per room: a repeated end (or one for an interrupted room) changes nothing. A
  // member that left still takes the coordinator's end, whose summary is its first.
  if (held == nullptr || held->status == RoomStatus::failed ||
      _rooms._summarized.contains(end.roomId)) {
    co_return;
  }
  // Entered before the first wait, so a duplicate that arrives during the disposal is already
  // turned away above.
  _rooms._summarized.insert(end.roomId);
  const GroupCallRoomState updated = _rooms.updateRoom(end.roomId, [&](GroupCallRoomState room) {
    room.status = RoomStatus::ended;
    // The sender's timestamp is used both for the stored end and for the summary, so a late
    // delivery does not lengthen the call.
    room.endedAt = end.createdAt;
    if (end.reason) room.errorMessage = end.reason;
    room.peerLinks = closedLinks(std::move(room.peerLinks));
    return room;
  });
  auto disposing = _rooms.disposeRoom(end.roomId);
  co_await std::move(disposing);
  auto adding = _rooms.systemMessage(updated, static_cast<int>(updated.participants.size()),
                                     _rooms.endedSummary(updated, end.createdAt), false, true);
  co_await std::move(adding);
}

// Tells whether the room's join times can be compared yet. The coordinator assigns them itself, so
// for its own rooms the answer is true at once; a member has to wait for a snapshot that shows it
// joined. An unknown room gives false.
bool GroupCallMember::joinTimesSettled(const std::string& roomId) const {
  const GroupCallRoomState* room = _rooms.state().roomsById.find(roomId);
  if (room == nullptr) return false;
  return room->coordinatorFingerprint == _rooms.ownFingerprint() || _settledRooms.contains(roomId);
}

}  // namespace zt::app
