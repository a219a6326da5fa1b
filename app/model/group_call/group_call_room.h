#pragma once
// A group call room: the coordinator (the device that started it) holds the authoritative copy,
// every other participant the copy it adopted from the coordinator's snapshots. The same record
// is the service's state, the body of invitations and syncs, and the stored form. Records are
// values; every change makes a new one with copyWith.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/call/screen_share_quality.h"
#include "platform/json/codec.h"
#include "platform/json/read_rules.h"

namespace zt::app {

// `ending` is part of the vocabulary but never set.
enum class GroupCallRoomStatus { inviting, incoming, active, ending, ended, failed };
enum class GroupCallParticipantRole { coordinator, member };
// `accepted` is part of the vocabulary but never set.
enum class GroupCallParticipantJoinStatus { invited, accepted, joined, declined, left, failed };
enum class GroupCallPeerLinkStatus {
  idle,
  creating,
  offering,
  answering,
  connected,
  failed,
  closed
};

// A name that matches nothing reads as the first value of the enum (member for the role).
ZT_JSON_ENUM(GroupCallRoomStatus, inviting, incoming, active, ending, ended, failed)
ZT_JSON_ENUM_DEFAULT(GroupCallRoomStatus, inviting)
ZT_JSON_ENUM(GroupCallParticipantRole, coordinator, member)
ZT_JSON_ENUM_DEFAULT(GroupCallParticipantRole, member)
ZT_JSON_ENUM(GroupCallParticipantJoinStatus, invited, accepted, joined, declined, left, failed)
ZT_JSON_ENUM_DEFAULT(GroupCallParticipantJoinStatus, invited)
ZT_JSON_ENUM(GroupCallPeerLinkStatus, idle, creating, offering, answering, connected, failed,
             closed)
ZT_JSON_ENUM_DEFAULT(GroupCallPeerLinkStatus, idle)

// The value names, as written to JSON.
std::string_view groupCallRoomStatusName(GroupCallRoomStatus status);
std::string_view groupCallParticipantRoleName(GroupCallParticipantRole role);
std::string_view groupCallJoinStatusName(GroupCallParticipantJoinStatus status);
std::string_view groupCallPeerLinkStatusName(GroupCallPeerLinkStatus status);
// Neither ended nor failed: the one test of a room still in progress.
bool isLiveGroupCallStatus(GroupCallRoomStatus status);

struct GroupCallParticipantState {
  std::string fingerprint{};
  std::string alias{};
  std::optional<std::string> peerIp{};
  GroupCallParticipantRole role = GroupCallParticipantRole::member;
  GroupCallParticipantJoinStatus joinStatus = GroupCallParticipantJoinStatus::invited;
  bool audioMuted = false;
  bool screenSharing = false;
  std::int64_t joinedAt = 0;  // 0 while not joined
  std::int64_t lastSeenAt = 0;
  std::optional<std::string> failureReason{};

  struct Change {
    std::optional<GroupCallParticipantJoinStatus> joinStatus{};
    std::optional<bool> audioMuted{};
    std::optional<bool> screenSharing{};
    std::optional<std::int64_t> joinedAt{};
    std::optional<std::int64_t> lastSeenAt{};
    std::optional<std::string> failureReason{};
    bool clearFailureReason = false;
  };
  GroupCallParticipantState copyWith(const Change& change) const;

  bool operator==(const GroupCallParticipantState&) const = default;
};

// This device's audio link to one remote participant.
struct GroupCallPeerLinkState {
  std::string remoteFingerprint{};
  GroupCallPeerLinkStatus status = GroupCallPeerLinkStatus::idle;
  bool hasRemoteAudio = false;
  bool hasRemoteScreen = false;
  std::int64_t revision = 0;  // the offerer's offer count on this link
  std::optional<std::string> errorMessage{};

  struct Change {
    std::optional<GroupCallPeerLinkStatus> status{};
    std::optional<bool> hasRemoteAudio{};
    std::optional<bool> hasRemoteScreen{};
    std::optional<std::int64_t> revision{};
    std::optional<std::string> errorMessage{};
    bool clearErrorMessage = false;
  };
  GroupCallPeerLinkState copyWith(const Change& change) const;

  bool operator==(const GroupCallPeerLinkState&) const = default;
};

struct GroupCallRoomState {
  std::string roomId{};
  std::string groupId{};
  std::string groupName{};
  std::string coordinatorFingerprint{};
  GroupCallRoomStatus status = GroupCallRoomStatus::inviting;
  std::int64_t createdAt = 0;
  std::optional<std::int64_t> joinedAt{};
  std::optional<std::int64_t> endedAt{};
  // Only the coordinator raises it; a lower snapshot than the held copy is ignored.
  std::int64_t revision = 1;
  std::vector<GroupCallParticipantState> participants{};
  // The holder's own links (and, in a snapshot, the sender's).
  std::vector<GroupCallPeerLinkState> peerLinks{};
  std::optional<std::string> screenShareOwnerFingerprint{};
  bool localMuted = false;
  bool localScreenSharing = false;
  ScreenShareQuality screenShareQuality = kDefaultScreenShareQuality;
  std::optional<std::string> errorMessage{};

  // joinedAt, endedAt and errorMessage cannot be cleared once set.
  struct Change {
    std::optional<GroupCallRoomStatus> status{};
    std::optional<std::int64_t> joinedAt{};
    std::optional<std::int64_t> endedAt{};
    std::optional<std::int64_t> revision{};
    std::optional<std::vector<GroupCallParticipantState>> participants{};
    std::optional<std::vector<GroupCallPeerLinkState>> peerLinks{};
    std::optional<std::string> screenShareOwnerFingerprint{};
    std::optional<bool> localMuted{};
    std::optional<bool> localScreenSharing{};
    std::optional<ScreenShareQuality> screenShareQuality{};
    std::optional<std::string> errorMessage{};
    bool clearScreenShareOwnerFingerprint = false;
  };
  GroupCallRoomState copyWith(const Change& change) const;

  bool isLive() const { return isLiveGroupCallStatus(status); }
  // The first entry with that fingerprint, or null.
  const GroupCallParticipantState* participantOf(std::string_view fingerprint) const;
  const GroupCallPeerLinkState* peerLinkOf(std::string_view fingerprint) const;

  bool operator==(const GroupCallRoomState&) const = default;
};

// Rooms by id, in insertion order (a replaced room keeps its place).
class GroupCallRoomMap {
 public:
  const GroupCallRoomState* find(const std::string& roomId) const;
  bool contains(const std::string& roomId) const { return find(roomId) != nullptr; }
  // Replaces the room of that id in place, or appends it.
  GroupCallRoomMap with(GroupCallRoomState room) const;
  const std::vector<GroupCallRoomState>& rooms() const { return _rooms; }
  std::size_t size() const { return _rooms.size(); }
  bool empty() const { return _rooms.empty(); }

  bool operator==(const GroupCallRoomMap&) const = default;

 private:
  std::vector<GroupCallRoomState> _rooms;
};

struct GroupCallState {
  std::optional<std::string> activeRoomId{};
  GroupCallRoomMap roomsById{};

  // The room named by activeRoomId, or null.
  const GroupCallRoomState* activeRoom() const {
    return activeRoomId ? roomsById.find(*activeRoomId) : nullptr;
  }

  bool operator==(const GroupCallState&) const = default;
};

// Every key is written, nulls included. Missing and null keys take their defaults, enum values
// that match no name (or are not text) their fallback, and list entries that are not objects
// are skipped; any other value of the wrong JSON type fails the read.
inline constexpr platform::json::ReadRules kGroupCallReadRules{.failOnWrongType = true,
                                                               .everyFieldDefaulted = true,
                                                               .skipNonObjectEntries = true,
                                                               .enumsNeverFail = true};

ZT_JSON_RECORD(GroupCallParticipantState, (fingerprint, alias, peerIp, role, joinStatus, audioMuted,
                                           screenSharing, joinedAt, lastSeenAt, failureReason))
ZT_JSON_READ_RULES(GroupCallParticipantState, kGroupCallReadRules)
ZT_JSON_RECORD(GroupCallPeerLinkState,
               (remoteFingerprint, status, hasRemoteAudio, hasRemoteScreen, revision, errorMessage))
ZT_JSON_READ_RULES(GroupCallPeerLinkState, kGroupCallReadRules)
ZT_JSON_RECORD(GroupCallRoomState,
               (roomId, groupId, groupName, coordinatorFingerprint, status, createdAt, joinedAt,
                endedAt, revision, participants, peerLinks, screenShareOwnerFingerprint, localMuted,
                localScreenSharing, screenShareQuality, errorMessage))
ZT_JSON_READ_RULES(GroupCallRoomState, kGroupCallReadRules)

}  // namespace zt::app
