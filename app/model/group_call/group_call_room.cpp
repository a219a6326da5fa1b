/*
 * Copies rooms, participants and links with chosen fields changed, and looks entries up by
 * fingerprint or room id. A copyWith starts from the whole old record and overlays the fields its
 * Change sets, so the receiver stays as it was. The room map follows the same pattern: with()
 * returns a new map, and the one it was called on keeps its rooms.
 */
#include "app/model/group_call/group_call_room.h"

#include <utility>

#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;

namespace {

// An empty value means "leave the field alone". It fits plain fields only: for a field that is
// itself optional, T would be deduced two ways and the call would not compile, so those fields are
// assigned with their own if.
template <typename T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

}  // namespace

std::string_view groupCallRoomStatusName(GroupCallRoomStatus s) {
  return json::enumName(s);
}
std::string_view groupCallParticipantRoleName(GroupCallParticipantRole r) {
  return json::enumName(r);
}
std::string_view groupCallJoinStatusName(GroupCallParticipantJoinStatus s) {
  return json::enumName(s);
}
std::string_view groupCallPeerLinkStatusName(GroupCallPeerLinkStatus s) {
  return json::enumName(s);
}
// Tests for the two final states, so inviting, incoming, active and ending count as live, as would
// any status added later.
bool isLiveGroupCallStatus(GroupCallRoomStatus status) {
  return status != GroupCallRoomStatus::ended && status != GroupCallRoomStatus::failed;
}

GroupCallParticipantState GroupCallParticipantState::copyWith(const Change& change) const {
  GroupCallParticipantState copy = *this;
  take(copy.joinStatus, change.joinStatus);
  take(copy.audioMuted, change.audioMuted);
  take(copy.screenSharing, change.screenSharing);
  take(copy.joinedAt, change.joinedAt);
  take(copy.lastSeenAt, change.lastSeenAt);
  if (change.failureReason) copy.failureReason = change.failureReason;
  // Runs after the assignment above, so a Change with both a reason and the clear flag ends with
  // no reason.
  if (change.clearFailureReason) copy.failureReason.reset();
  return copy;
}

GroupCallPeerLinkState GroupCallPeerLinkState::copyWith(const Change& change) const {
  GroupCallPeerLinkState copy = *this;
  take(copy.status, change.status);
  take(copy.hasRemoteAudio, change.hasRemoteAudio);
  take(copy.hasRemoteScreen, change.hasRemoteScreen);
  take(copy.revision, change.revision);
  if (change.errorMessage) copy.errorMessage = change.errorMessage;
  if (change.clearErrorMessage) copy.errorMessage.reset();
  return copy;
}

// The revision is not raised here; a caller that needs a higher one puts it in the Change.
GroupCallRoomState GroupCallRoomState::copyWith(const Change& change) const {
  GroupCallRoomState copy = *this;
  take(copy.status, change.status);
  if (change.joinedAt) copy.joinedAt = change.joinedAt;
  if (change.endedAt) copy.endedAt = change.endedAt;
  take(copy.revision, change.revision);
  // Lists are replaced whole, not merged: to alter one participant, the Change must carry the
  // others too.
  take(copy.participants, change.participants);
  take(copy.peerLinks, change.peerLinks);
  if (change.screenShareOwnerFingerprint) {
    copy.screenShareOwnerFingerprint = change.screenShareOwnerFingerprint;
  }
  // Clearing comes last and wins over an owner given in the same Change.
  if (change.clearScreenShareOwnerFingerprint) copy.screenShareOwnerFingerprint.reset();
  take(copy.localMuted, change.localMuted);
  take(copy.localScreenSharing, change.localScreenSharing);
  take(copy.screenShareQuality, change.screenShareQuality);
  if (change.errorMessage) copy.errorMessage = change.errorMessage;
  return copy;
}

// The pointer refers into this room's own list, so it must not outlive the room; calling this on a
// temporary from copyWith leaves it dangling.
const GroupCallParticipantState* GroupCallRoomState::participantOf(
    std::string_view fingerprint) const {
  for (const GroupCallParticipantState& p : participants) {
    if (p.fingerprint == fingerprint) return &p;
  }
  return nullptr;
}

const GroupCallPeerLinkState* GroupCallRoomState::peerLinkOf(std::string_view fingerprint) const {
  for (const GroupCallPeerLinkState& link : peerLinks) {
    if (link.remoteFingerprint == fingerprint) return &link;
  }
  return nullptr;
}

const GroupCallRoomState* GroupCallRoomMap::find(const std::string& roomId) const {
  for (const GroupCallRoomState& room : _rooms) {
    if (room.roomId == roomId) return &room;
  }
  return nullptr;
}

// With rooms A, B, C, a new B gives A, B, C with B replaced, and a D gives A, B, C, D.
GroupCallRoomMap GroupCallRoomMap::with(GroupCallRoomState room) const {
  GroupCallRoomMap copy = *this;
  for (GroupCallRoomState& held : copy._rooms) {
    if (held.roomId == room.roomId) {
      held = std::move(room);
      // Returning at once matters: room has been moved from, so its id can no longer be compared.
      return copy;
    }
  }
  copy._rooms.push_back(std::move(room));
  return copy;
}

}  // namespace zt::app
