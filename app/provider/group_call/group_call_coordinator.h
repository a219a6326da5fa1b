#pragma once
// GroupCallCoordinator: the group call service's side for the rooms this device starts. It
// invites, records answers and leaves, keeps the room's screen share owner, ends the room, and
// sends every change to the others as a whole room with a raised revision. It works on the
// service's rooms, which it belongs to.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/model/group_call/group_call_dtos.h"
#include "app/model/group_call/group_call_room.h"
#include "app/model/group/group.h"

namespace zt::app {

namespace asio = boost::asio;

class GroupCallService;
struct GroupCallPreflightResult;

class GroupCallCoordinator {
 public:
  explicit GroupCallCoordinator(GroupCallService& rooms) : _rooms(rooms) {}

  GroupCallPreflightResult buildPreflight(const Group& group) const;
  asio::awaitable<GroupCallRoomState> startRoomForGroup(std::string groupId);
  asio::awaitable<GroupCallRoomState> startRoom(Group group);
  asio::awaitable<void> receiveInviteAnswer(GroupCallInviteAnswerDto answer);
  asio::awaitable<void> receiveLeave(GroupCallLeaveDto leave);
  // A claim from a joined participant is granted unless another owns the share; a release
  // counts only from the owner.
  asio::awaitable<void> receiveScreenClaim(GroupCallScreenClaimDto claim);
  asio::awaitable<void> receiveScreenRelease(GroupCallScreenReleaseDto release);
  // A room already ended or failed here stays as it is: no second end, no second summary.
  asio::awaitable<void> endRoom(std::string roomId, std::optional<std::string> reason);

 private:
  GroupCallService& _rooms;
};

}  // namespace zt::app
