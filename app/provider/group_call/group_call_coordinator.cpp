/*
 * Runs the coordinator's half of a group call. Starting a room sorts the group's members by
 * reachability, stores a room that lists this device as joined, announces it and invites the
 * eligible devices. Answers, leaves, screen claims and releases then arrive as separate calls, and
 * each one checks the held room first, changes it through the service with a raised revision,
 * writes a chat line and syncs the result. The class holds no state beyond its reference to the
 * service. Since any wait can let the room change, values needed later are copied out or looked up
 * again afterwards.
 */
#include "app/provider/group_call/group_call_coordinator.h"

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

// Puts each member except this device into exactly one of three lists: offline when no nearby
// device has the fingerprint, then eligible or unsupported by advertised capability. It only
// reads, so a refused start leaves nothing behind.
GroupCallPreflightResult GroupCallCoordinator::buildPreflight(const Group& group) const {
  const auto index = indexByFingerprint(_rooms.nearbyDevices());
  const std::string own = _rooms.ownFingerprint();
  GroupCallPreflightResult result;
  for (const GroupMember& member : group.members) {
    if (member.fingerprint == own) continue;
    const auto found = index.find(member.fingerprint);
    if (found == index.end()) {
      result.offlineFingerprints.push_back(member.fingerprint);
      continue;
    }
    const auto names = parseProtocolCapabilityNames(found->second.version);
    // The comparison is against the wire name of the capability, not the value name used in the
    // refusal text.
    if (std::find(names.begin(), names.end(), "group_call_v1") != names.end()) {
      result.eligibleDevices.push_back(found->second);
    } else {
      result.unsupportedFingerprints.push_back(member.fingerprint);
    }
  }
  // The added one is this device, which the loop skipped. With a limit of 6, five eligible devices
  // give 6 and pass, while six give 7 and are refused. Offline and unsupported members take no
  // place.
  result.exceedsLimit = result.eligibleDevices.size() + 1 > kMaxGroupCallParticipants;
  return result;
}

// Resolves the id to a group and leaves all the other checks to startRoom, so both entry points
// refuse for the same reasons.
asio::awaitable<GroupCallRoomState> GroupCallCoordinator::startRoomForGroup(std::string groupId) {
  std::optional<Group> group = _rooms._parts.host->findGroup(groupId);
  // Refusals are state errors ("Bad state: ..."), which the screens show as "Action failed".
  if (!group) throw GroupCallStateError(_rooms.text("Group not found.", "未找到群组。"));
  auto starting = startRoom(std::move(*group));
  co_return co_await std::move(starting);
}

// All refusals come before the first state change. Nothing suspends between the busy checks and
// applyState, so the room is already stored when the first wait begins.
asio::awaitable<GroupCallRoomState> GroupCallCoordinator::startRoom(Group group) {
  if (_rooms.hasActiveRoom()) {
    throw GroupCallStateError(_rooms.text("Another group call room is already active.",
                                          "已有另一个群通话房间正在进行中。"));
  }
  if (_rooms.oneToOneCallBusy()) {
    throw GroupCallStateError(
        _rooms.text("You are already busy in another call.", "你当前已在另一个通话中。"));
  }
  const GroupCallPreflightResult preflight = buildPreflight(group);
  if (preflight.exceedsLimit) {
    throw GroupCallStateError(
        _rooms.text("Group call supports up to 6 participants.", "群通话最多支持 6 名参与者。"));
  }
  // One reading of the clock serves the room, its participants and the invitation, so the creation
  // time and the coordinator's join time are equal.
  const std::int64_t now = _rooms.now();
  logRoomEvent("START", {}, {}, {},
               "group=" + group.id + " members=" + std::to_string(group.members.size()));
  const common::Device own = _rooms.ownDevice();
  GroupCallRoomState room;
  room.roomId = platform::crypto::generateUuidV4();
  room.groupId = group.id;
  room.groupName = group.name;
  room.coordinatorFingerprint = own.fingerprint;
  room.status = RoomStatus::inviting;
  room.createdAt = now;
  room.joinedAt = now;
  room.participants.push_back(
      GroupCallParticipantState{.fingerprint = own.fingerprint,
                                .alias = own.alias,
                                .peerIp = own.ip,
                                .role = GroupCallParticipantRole::coordinator,
                                .joinStatus = JoinStatus::joined,
                                .joinedAt = now,
                                .lastSeenAt = now});
  const auto listed = [](const std::vector<std::string>& list, const std::string& fingerprint) {
    return std::find(list.begin(), list.end(), fingerprint) != list.end();
  };
  for (const GroupMember& member : group.members) {
    if (member.fingerprint == own.fingerprint) continue;
    // Members that cannot be invited are still listed, as failed with a reason, so the room shows
    // the whole group. Eligible members keep the default join status until they answer or their
    // invitation fails.
    GroupCallParticipantState p{.fingerprint = member.fingerprint,
                                .alias = member.alias,
                                .peerIp = member.peerIp,
                                .lastSeenAt = now};
    if (listed(preflight.offlineFingerprints, member.fingerprint)) {
      p.joinStatus = JoinStatus::failed;
      p.failureReason = "offline";
    } else if (listed(preflight.unsupportedFingerprints, member.fingerprint)) {
      p.joinStatus = JoinStatus::failed;
      p.failureReason = "unsupported";
    }
    room.participants.push_back(std::move(p));
  }
  // State is replaced as a whole: copy it, add the room, make it the active one, apply. Setting
  // both fields in one step means nobody sees an active id without its room.
  GroupCallState next = _rooms.state();
  next.roomsById = next.roomsById.with(room);
  next.activeRoomId = room.roomId;
  _rooms.applyState(std::move(next));

  // The announcement is awaited before any invitation goes out, so the start line is handled ahead
  // of the lines that answers produce. The count passed is the group's full size, offline members
  // included.
  auto announcing = _rooms.systemMessage(room, static_cast<int>(group.members.size()),
                                         "Group call started", true, true);
  co_await std::move(announcing);

  // With nobody eligible the start still succeeds: the room stays with this device as its joined
  // coordinator.
  if (!preflight.eligibleDevices.empty() && _rooms.control()) {
    // One invitation, with one request id, goes to all targets. Its snapshot is the room as built
    // above, including the members already marked failed.
    GroupCallInviteDto invite{.requestId = platform::crypto::generateUuidV4(),
                              .senderFingerprint = own.fingerprint,
                              .createdAt = now,
                              .snapshot = {.room = room}};
    // Every member at once: one silent member delays nobody's invitation.
    auto inviting = _rooms.control()->sendInviteToAll(std::move(invite), preflight.eligibleDevices);
    const std::vector<GroupCallSendFailure> failures = co_await std::move(inviting);
    // A failed send marks just that participant. The room and the other invitations carry on, and
    // startRoom does not throw for it.
    for (const GroupCallSendFailure& failure : failures) {
      _rooms.markParticipantFailed(room.roomId, failure.fingerprint,
                                   classifyGroupCallFailureReason(failure.error, "invite-failed"));
    }
  }
  // Answers and failure marks may have changed the room during the waits, so the caller gets the
  // stored one. The local copy is the fallback when the room is no longer held.
  const GroupCallRoomState* current = _rooms.state().roomsById.find(room.roomId);
  co_return current != nullptr ? *current : room;
}

// Records an answer, then announces it, syncs the room and schedules the mesh. An answer for an
// unknown room, one that another device coordinates, one no longer live, or from a non-participant
// is dropped without an error.
asio::awaitable<void> GroupCallCoordinator::receiveInviteAnswer(GroupCallInviteAnswerDto answer) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(answer.roomId);
  const std::string own = _rooms.ownFingerprint();
  if (held == nullptr || held->coordinatorFingerprint != own || !held->isLive() ||
      held->participantOf(answer.senderFingerprint) == nullptr) {
    co_return;
  }
  const std::int64_t now = _rooms.now();
  logRoomEvent("RECEIVE_ANSWER", answer.roomId, answer.senderFingerprint, {},
               "accepted=" + flag(answer.accepted));
  const GroupCallRoomState updated = _rooms.updateRoom(answer.roomId, [&](GroupCallRoomState room) {
    // Any counted answer makes the room active, a refusal included.
    room.status = RoomStatus::active;
    // Receivers drop a snapshot whose revision is below the one they hold, so each change must
    // raise it. A member holding 3 ignores 2 but takes 4.
    room.revision += 1;
    return withParticipant(std::move(room), answer.senderFingerprint,
                           [&](GroupCallParticipantState p) {
                             p.lastSeenAt = now;
                             if (answer.accepted) {
                               p.joinStatus = JoinStatus::joined;
                               // The join time comes from this device's clock, not from the
                               // answer's own timestamp. Members keep the value they receive in
                               // the sync, so all devices compare times from one clock.
                               p.joinedAt = now;
                             } else {
                               p.joinStatus = JoinStatus::declined;
                               p.failureReason = answer.reason.value_or(std::string(kDeclined));
                             }
                             return p;
                           });
  });
  const std::string alias = _rooms.aliasOf(answer.senderFingerprint, updated);
  std::string line = answer.accepted
                         ? _rooms.text(alias + " joined group call", alias + " 已加入群通话")
                         : _rooms.text(alias + " declined group call", alias + " 已拒绝群通话");
  auto adding = _rooms.systemMessage(updated, static_cast<int>(updated.participants.size()),
                                     std::move(line), false, true);
  co_await std::move(adding);
  // The sync is awaited before this method returns. A member whose answer got no reply can then
  // still learn from the snapshot that its acceptance arrived, which answerInvite relies on.
  auto syncing = _rooms.syncRoom(updated);
  co_await std::move(syncing);
  _rooms.scheduleMesh(answer.roomId);
}

// Marks the sender as left, closes the connection to it, then tells the others. The same
// conditions as for an answer apply, and a leave that fails them is dropped silently.
asio::awaitable<void> GroupCallCoordinator::receiveLeave(GroupCallLeaveDto leave) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(leave.roomId);
  if (held == nullptr || held->coordinatorFingerprint != _rooms.ownFingerprint() ||
      !held->isLive() || held->participantOf(leave.senderFingerprint) == nullptr) {
    co_return;
  }
  const GroupCallRoomState updated = _rooms.updateRoom(leave.roomId, [&](GroupCallRoomState room) {
    room.revision += 1;
    return withParticipant(std::move(room), leave.senderFingerprint,
                           [&](GroupCallParticipantState p) {
                             p.joinStatus = JoinStatus::left;
                             p.lastSeenAt = leave.createdAt;
                             return p;
                           });
  });
  auto closing = _rooms.closePeer(leave.roomId, leave.senderFingerprint);
  co_await std::move(closing);
  const std::string alias = _rooms.aliasOf(leave.senderFingerprint, updated);
  auto adding = _rooms.systemMessage(
      updated, static_cast<int>(updated.participants.size()),
      _rooms.text(alias + " left group call", alias + " 已离开群通话"), false, true);
  co_await std::move(adding);
  // Closing the peer and writing the message both wait, and another answer or leave may be
  // recorded meanwhile. Syncing the older copy would send out outdated participants, so the room
  // is looked up again.
  const GroupCallRoomState* current = _rooms.state().roomsById.find(leave.roomId);
  if (current == nullptr) co_return;
  // Copied because the pointer leads into the service's state, which may be replaced while the
  // sync waits.
  const GroupCallRoomState latest = *current;
  auto syncing = _rooms.syncRoom(latest);
  co_await std::move(syncing);
}

// A claim for a room not coordinated here is ignored, but a refused one throws, so the claimant
// can learn that it did not get the share.
asio::awaitable<void> GroupCallCoordinator::receiveScreenClaim(GroupCallScreenClaimDto claim) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(claim.roomId);
  if (held == nullptr || held->coordinatorFingerprint != _rooms.ownFingerprint()) co_return;
  // The copy keeps the room as it was before the grant. The participant pointer below leads into
  // it, and the change messages need it for comparison after the state has moved on.
  const GroupCallRoomState previous = *held;
  const std::string& sender = claim.senderFingerprint;
  const GroupCallParticipantState* participant = previous.participantOf(sender);
  if (participant == nullptr || participant->joinStatus != JoinStatus::joined)
    throw GroupCallStateError(_rooms.text("Participant is not joined.", "该成员尚未加入。"));
  // A repeated claim by the current owner passes this test, and the share is simply granted to it
  // again.
  if (previous.screenShareOwnerFingerprint && *previous.screenShareOwnerFingerprint != sender) {
    throw GroupCallStateError(_rooms.text("Another participant is already sharing the screen.",
                                          "已有其他成员正在共享屏幕。"));
  }
  logRoomEvent("SCREEN_CLAIM", claim.roomId, sender, previous.revision);
  // The local sharing flag can stay set only when this device is the claimant. A grant to anyone
  // else passes false.
  const bool localSharing = sender == _rooms.ownFingerprint() && previous.localScreenSharing;
  const GroupCallRoomState granted =
      _rooms.setScreenShareOwner(claim.roomId, sender, localSharing, /*bumpRevision=*/true);
  auto messages = _rooms.screenShareChangeMessages(granted, previous);
  co_await std::move(messages);
  auto syncing = _rooms.syncRoom(granted);
  co_await std::move(syncing);
}

// Clears the owner, announces the change and syncs it.
asio::awaitable<void> GroupCallCoordinator::receiveScreenRelease(
    GroupCallScreenReleaseDto release) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(release.roomId);
  // An empty owner never equals a fingerprint, so a release with nobody sharing is dropped here
  // too. A late release from a former owner therefore cannot take the share from its successor.
  if (held == nullptr || held->coordinatorFingerprint != _rooms.ownFingerprint() ||
      held->screenShareOwnerFingerprint != release.senderFingerprint) {
    co_return;
  }
  const GroupCallRoomState previous = *held;
  const std::string& sender = release.senderFingerprint;
  logRoomEvent("SCREEN_RELEASE", release.roomId, sender, previous.revision);
  const bool localSharing = sender == _rooms.ownFingerprint() && previous.localScreenSharing;
  const GroupCallRoomState cleared =
      _rooms.setScreenShareOwner(release.roomId, std::nullopt, localSharing, /*bumpRevision=*/true);
  auto messages = _rooms.screenShareChangeMessages(cleared, previous);
  co_await std::move(messages);
  auto syncing = _rooms.syncRoom(cleared);
  co_await std::move(syncing);
}

// Ends the room here first and then tells the others, so an unreachable member cannot keep it
// alive on this device.
asio::awaitable<void> GroupCallCoordinator::endRoom(std::string roomId,
                                                    std::optional<std::string> reason) {
  const GroupCallRoomState* held = _rooms.state().roomsById.find(roomId);
  if (held == nullptr || !held->isLive()) co_return;
  // Entered before the first wait. An end message for the same room that arrives during the sends
  // finds the entry in receiveEnd and adds no second summary.
  _rooms._summarized.insert(roomId);
  const std::int64_t now = _rooms.now();
  const GroupCallRoomState updated = _rooms.updateRoom(roomId, [&](GroupCallRoomState room) {
    room.status = RoomStatus::ended;
    room.endedAt = now;
    room.revision += 1;
    room.peerLinks = closedLinks(std::move(room.peerLinks));
    return room;
  });
  // Targets come from the updated copy, so they stay available whatever happens to the stored room
  // during the sends.
  std::vector<common::Device> targets = _rooms.targetsForRoom(updated, _rooms.ownFingerprint());
  if (!targets.empty() && _rooms.control()) {
    GroupCallEndDto end{.requestId = platform::crypto::generateUuidV4(),
                        .roomId = roomId,
                        .groupId = updated.groupId,
                        .senderFingerprint = _rooms.ownFingerprint(),
                        .createdAt = now,
                        .reason = std::move(reason)};
    auto sending = _rooms.control()->sendEnd(std::move(end), std::move(targets));
    const std::vector<GroupCallSendFailure> failures = co_await std::move(sending);
    // An undelivered end is only logged. Throwing here would skip the disposal and the summary
    // below.
    for (const GroupCallSendFailure& failure : failures) {
      logger().warning("room end not delivered to " + failure.fingerprint,
                       common::describeException(failure.error));
    }
  }
  auto disposing = _rooms.disposeRoom(roomId);
  co_await std::move(disposing);
  // The summary takes the same time that was stored as the room's end, so time spent on sending
  // and disposing does not count towards the call.
  auto adding = _rooms.systemMessage(updated, static_cast<int>(updated.participants.size()),
                                     _rooms.endedSummary(updated, now), true, true);
  co_await std::move(adding);
}

}  // namespace zt::app
