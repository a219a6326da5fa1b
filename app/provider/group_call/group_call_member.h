#pragma once
// GroupCallMember: the group call service's side for rooms another device coordinates. It
// takes the invitation, answers it, adopts the coordinator's snapshots, leaves, and writes the
// room's end. It works on the service's rooms, which it belongs to.

#include <boost/asio/awaitable.hpp>
#include <set>
#include <string>

#include "app/model/group_call/group_call_dtos.h"

namespace zt::app {

namespace asio = boost::asio;

class GroupCallService;

class GroupCallMember {
 public:
  explicit GroupCallMember(GroupCallService& rooms) : _rooms(rooms) {}

  asio::awaitable<void> receiveInvite(GroupCallInviteDto invite);
  asio::awaitable<void> answerInvite(std::string roomId, bool accepted);
  asio::awaitable<void> receiveRoomSync(GroupCallRoomSyncDto sync);
  // The coordinator's own leave ends the room.
  asio::awaitable<void> leaveRoom(std::string roomId);
  // Writes the room's one end summary; a repeated end changes nothing.
  asio::awaitable<void> receiveEnd(GroupCallEndDto end);

  // True while this device's accepting answer for the room is being sent.
  bool carriesAcceptedMark(const std::string& roomId) const {
    return _acceptingRooms.contains(roomId);
  }
  // The coordinator has given this device its join time in the room (its own rooms: always).
  bool joinTimesSettled(const std::string& roomId) const;
  // After a reload: no answer is under way, no join time given.
  void forgetRooms() {
    _acceptingRooms.clear();
    _settledRooms.clear();
  }

 private:
  GroupCallService& _rooms;
  std::set<std::string> _acceptingRooms;
  std::set<std::string> _settledRooms;
};

}  // namespace zt::app
