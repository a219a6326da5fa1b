#pragma once
// Small helpers that the group call service's coordinator and member sides share: the room
// log lines and edits of a room's participants and links. Internal to app/provider/group_call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/group_call/group_call_room.h"
#include "common/model/device.h"
#include "common/util/logger.h"

namespace zt::app::group_call {

using JoinStatus = GroupCallParticipantJoinStatus;
using RoomStatus = GroupCallRoomStatus;

inline constexpr std::string_view kEndedByCoordinator = "ended by coordinator";
inline constexpr std::string_view kDeclined = "declined";

inline const common::Logger& logger() {
  static const common::Logger log("Zentrove.GroupCallService");
  return log;
}

inline std::string orNull(const std::optional<std::string>& value) {
  return value ? *value : "null";
}

inline void logRoomEvent(std::string_view event, const std::optional<std::string>& roomId = {},
                         const std::optional<std::string>& target = {},
                         std::optional<std::int64_t> revision = {},
                         const std::string& details = {}) {
  std::string line = "[GROUP_CALL][" + std::string(event) + "] room=" + orNull(roomId) +
                     " target=" + orNull(target) +
                     " revision=" + (revision ? std::to_string(*revision) : "null");
  if (!details.empty()) line += " " + details;
  logger().info(line);
}

inline std::string flag(bool value) {
  return value ? "true" : "false";
}

inline std::map<std::string, common::Device> indexByFingerprint(
    std::vector<common::Device> devices) {
  std::map<std::string, common::Device> index;
  for (common::Device& device : devices) {
    if (device.fingerprint.empty()) continue;
    index[device.fingerprint] = std::move(device);  // a later device of the same one counts
  }
  return index;
}

inline std::vector<GroupCallPeerLinkState> closedLinks(std::vector<GroupCallPeerLinkState> links) {
  for (GroupCallPeerLinkState& link : links) link.status = GroupCallPeerLinkStatus::closed;
  return links;
}

// The room with `change` applied to one participant (none when it is not in the room).
template <typename Change>
GroupCallRoomState withParticipant(GroupCallRoomState room, const std::string& fingerprint,
                                   const Change& change) {
  for (GroupCallParticipantState& p : room.participants) {
    if (p.fingerprint == fingerprint) {
      p = change(std::move(p));
      break;
    }
  }
  return room;
}

}  // namespace zt::app::group_call
