#pragma once
// What the floating window needs of the group calls: the rooms in their map order and which
// one is active. The group call service fills it from its own state, so the floating window
// depends on this small view and not on the room model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt::app {

enum class FloatingGroupJoinStatus { invited, accepted, joined, other };

struct FloatingGroupCallParticipant {
  std::string fingerprint{};
  std::string alias{};
  std::optional<std::string> peerIp{};
  FloatingGroupJoinStatus joinStatus = FloatingGroupJoinStatus::other;
  bool coordinator = false;  // holds the coordinator role
  std::int64_t joinedAt = 0;

  bool operator==(const FloatingGroupCallParticipant&) const = default;
};

struct FloatingGroupCallRoom {
  std::string roomId{};
  std::string groupId{};
  std::string groupName{};
  bool finished = false;  // ended or failed
  std::string coordinatorFingerprint{};
  std::optional<std::string> screenShareOwnerFingerprint{};
  bool localMuted = false;
  bool localScreenSharing = false;
  std::int64_t revision = 1;
  std::int64_t createdAt = 0;
  std::optional<std::int64_t> joinedAt{};
  std::optional<std::int64_t> endedAt{};
  std::vector<FloatingGroupCallParticipant> participants{};

  const FloatingGroupCallParticipant* participantOf(const std::string& fingerprint) const {
    for (const auto& p : participants)
      if (p.fingerprint == fingerprint) return &p;
    return nullptr;
  }

  bool operator==(const FloatingGroupCallRoom&) const = default;
};

struct FloatingGroupCallView {
  std::vector<FloatingGroupCallRoom> rooms{};  // the service's map order
  std::optional<std::string> activeRoomId{};

  const FloatingGroupCallRoom* find(const std::string& roomId) const {
    for (const auto& room : rooms)
      if (room.roomId == roomId) return &room;
    return nullptr;
  }
  const FloatingGroupCallRoom* activeRoom() const {
    return activeRoomId ? find(*activeRoomId) : nullptr;
  }

  bool operator==(const FloatingGroupCallView&) const = default;
};

}  // namespace zt::app
