/*
 * Checks how the full group-call state is reduced to the view that the floating window reads. One
 * room per status goes in, r2 is then replaced by a fully filled room, and the resulting view is
 * compared for order, finished flags, the active room and its participants.
 */
#include "app/provider/floating_call/floating_group_calls.h"

#include <gtest/gtest.h>

#include "app/model/group_call/group_call_room.h"

namespace zt::app {
namespace {

TEST(FloatingGroupCallViewTest, RoomsKeepTheirOrderAndOnlyEndedOrFailedCountAsFinished) {
  GroupCallRoomMap rooms;
  const std::vector<std::pair<GroupCallRoomStatus, bool>> statuses = {
      {GroupCallRoomStatus::inviting, false}, {GroupCallRoomStatus::incoming, false},
      {GroupCallRoomStatus::active, false},   {GroupCallRoomStatus::ending, false},
      {GroupCallRoomStatus::ended, true},     {GroupCallRoomStatus::failed, true}};
  for (std::size_t i = 0; i < statuses.size(); ++i)
    rooms = rooms.with(GroupCallRoomState{
        .roomId = "r" + std::to_string(i), .groupId = "g", .status = statuses[i].first});
  // Reuses the id r2, so this replaces the third room instead of adding a seventh. The view must
  // still have six rooms with r2 at index 2, which shows that a replacement keeps its place.
  GroupCallRoomState shown{.roomId = "r2",
                           .groupId = "g",
                           .groupName = "Team",
                           .coordinatorFingerprint = "c",
                           .status = GroupCallRoomStatus::active,
                           .screenShareOwnerFingerprint = "m",
                           .localMuted = true};
  using J = GroupCallParticipantJoinStatus;
  // Adds one participant per join status in this order, so index 2 is the joined one that is made
  // coordinator below.
  for (const J status : {J::invited, J::accepted, J::joined, J::declined, J::left, J::failed})
    shown.participants.push_back(
        {.fingerprint = "p" + std::to_string(int(status)), .alias = "A", .joinStatus = status});
  shown.participants[2].role = GroupCallParticipantRole::coordinator;
  rooms = rooms.with(shown);
  const FloatingGroupCallView view =
      floatingGroupCallViewOf(GroupCallState{.activeRoomId = "r2", .roomsById = rooms});

  ASSERT_EQ(view.rooms.size(), statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(view.rooms[i].roomId, "r" + std::to_string(i));
    EXPECT_EQ(view.rooms[i].finished, statuses[i].second) << i;
  }
  const FloatingGroupCallRoom* active = view.activeRoom();
  // Stops the test on null, as the pointer is dereferenced from here on.
  ASSERT_TRUE(active);
  EXPECT_EQ(active->groupName, "Team");
  EXPECT_EQ(active->screenShareOwnerFingerprint, "m");
  EXPECT_TRUE(active->localMuted);
  using F = FloatingGroupJoinStatus;
  std::vector<F> joins;
  for (const auto& p : active->participants) joins.push_back(p.joinStatus);
  // Declined, left and failed all collapse into other; the view keeps only the first three
  // statuses apart.
  EXPECT_EQ(joins,
            (std::vector<F>{F::invited, F::accepted, F::joined, F::other, F::other, F::other}));
  EXPECT_TRUE(active->participants[2].coordinator);
  EXPECT_FALSE(active->participants[0].coordinator);
}

}  // namespace
}  // namespace zt::app
