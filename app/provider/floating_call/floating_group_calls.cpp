/*
 * Turns the group call state into the view the floating window draws, and hands the window's room
 * commands to the group call service. State flows one way: computeFloatingGroupCalls watches
 * groupCallProvider and the view is built anew from the whole state, with nothing patched in
 * place. Commands flow the other way through GroupCallServiceCommands and give no result back, so
 * what they change shows only in a later view.
 */
#include "app/provider/floating_call/floating_group_calls.h"

#include "app/model/group_call/group_call_room.h"
#include "app/provider/group_call/group_call_service.h"
#include "platform/state/container.h"

namespace zt::app {

namespace {

// A status without a case of its own becomes other, so a value added to the model later lands
// there without a compiler warning.
FloatingGroupJoinStatus joinStatusOf(GroupCallParticipantJoinStatus status) {
  switch (status) {
    case GroupCallParticipantJoinStatus::invited:
      return FloatingGroupJoinStatus::invited;
    case GroupCallParticipantJoinStatus::accepted:
      return FloatingGroupJoinStatus::accepted;
    case GroupCallParticipantJoinStatus::joined:
      return FloatingGroupJoinStatus::joined;
    default:
      return FloatingGroupJoinStatus::other;
  }
}

class GroupCallServiceCommands final : public FloatingGroupCallCommands {
 public:
  explicit GroupCallServiceCommands(GroupCallService& service) : _service(service) {}

  asio::awaitable<void> answerInvite(std::string roomId, bool accepted) override {
    co_await _service.answerInvite(std::move(roomId), accepted);
  }
  asio::awaitable<void> endRoom(std::string roomId) override {
    co_await _service.endRoom(std::move(roomId));
  }
  asio::awaitable<void> leaveRoom(std::string roomId) override {
    co_await _service.leaveRoom(std::move(roomId));
  }
  asio::awaitable<void> toggleMute(std::string roomId) override {
    // This call is not awaited, unlike the other commands. An awaitable starts lazily, so the mute
    // still flips only once the caller awaits toggleMute.
    _service.toggleLocalMute(roomId);
    co_return;
  }

 private:
  // A plain reference: this object must not outlive the service.
  GroupCallService& _service;
};

}  // namespace

FloatingGroupCallView floatingGroupCallViewOf(const GroupCallState& state) {
  FloatingGroupCallView view;
  view.activeRoomId = state.activeRoomId;
  for (const GroupCallRoomState& room : state.roomsById.rooms()) {
    // Ended and failed rooms both set finished, so a reader of the view cannot tell the two apart.
    FloatingGroupCallRoom out{
        .roomId = room.roomId,
        .groupId = room.groupId,
        .groupName = room.groupName,
        .finished =
            room.status == GroupCallRoomStatus::ended || room.status == GroupCallRoomStatus::failed,
        .coordinatorFingerprint = room.coordinatorFingerprint,
        .screenShareOwnerFingerprint = room.screenShareOwnerFingerprint,
        .localMuted = room.localMuted,
        .localScreenSharing = room.localScreenSharing,
        .revision = room.revision,
        .createdAt = room.createdAt,
        .joinedAt = room.joinedAt,
        .endedAt = room.endedAt,
    };
    // The role shrinks to one flag: whoever is not the coordinator is an ordinary participant
    // here.
    for (const GroupCallParticipantState& p : room.participants)
      out.participants.push_back({.fingerprint = p.fingerprint,
                                  .alias = p.alias,
                                  .peerIp = p.peerIp,
                                  .joinStatus = joinStatusOf(p.joinStatus),
                                  .coordinator = p.role == GroupCallParticipantRole::coordinator,
                                  .joinedAt = p.joinedAt});
    view.rooms.push_back(std::move(out));
  }
  return view;
}

FloatingGroupCallView computeFloatingGroupCalls(platform::state::ViewRef& ref) {
  return floatingGroupCallViewOf(ref.watch(groupCallProvider));
}

std::shared_ptr<FloatingGroupCallCommands> programFloatingGroupCallCommands(
    platform::state::Ref& ref) {
  return std::make_shared<GroupCallServiceCommands>(ref.notifier(groupCallProvider));
}

}  // namespace zt::app
