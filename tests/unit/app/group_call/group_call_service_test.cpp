/*
 * Runs several devices of GroupCallService against each other on a simulated network and compares
 * what each one ends up with: its copy of the room, the messages it wrote and the requests that
 * were sent. The fixture only registers a coordinator and three members, so a test can still
 * change versions, stored rooms or the group before it starts the network. Faults are switched on
 * through fields of the network object and affect the calls made after that. Room revisions tie
 * the steps together, because an accepted change at the coordinator raises the number that the
 * members then receive. Two plain tests at the end check duration texts and failure reasons
 * without a network.
 */
#include "app/provider/group_call/group_call_service.h"

#include <gtest/gtest.h>

#include "app/provider/locale/ui_message.h"
#include "common/util/logger.h"
#include "platform/async/timeout.h"
#include "platform/json/mapper.h"
#include "tests/unit/app/group_call/group_call_lan.h"

namespace zt::app {
namespace {

using common::ApiRoute;
using platform::json::Json;
using testing::GroupCallLan;
using JoinStatus = GroupCallParticipantJoinStatus;
using RoomStatus = GroupCallRoomStatus;

GroupMember member(std::string fingerprint, std::string alias) {
  return GroupMember{.fingerprint = std::move(fingerprint), .alias = std::move(alias)};
}

// Coordinator C and members A, B, D of group g1, all nearby and capable.
class GroupCallServiceTest : public ::testing::Test {
 protected:
  // Nothing is started here, since several tests must first fill a node's storage or change the
  // group. The member order C, A, B, D matters as well: the start test finds the participants by
  // index, with A at 1, B at 2 and D at 3.
  void SetUp() override {
    lan.add("C", "Carol", 1);
    lan.add("A", "Ann", 2);
    lan.add("B", "Bob", 3);
    lan.add("D", "Dan", 4);
    lan.group = Group{.id = "g1",
                      .name = "Team",
                      .ownerFingerprint = "C",
                      .members = {member("C", "Carol"), member("A", "Ann"), member("B", "Bob"),
                                  member("D", "Dan")}};
  }

  // Returns the room by value, as it stood when the start had finished at revision 1. Tests take
  // the room id from it, but must read later changes through roomOf, because this copy does not
  // follow them.
  GroupCallRoomState start() {
    lan.start();
    return lan.run(lan.service("C").startRoomForGroup("g1"));
  }
  GroupCallService& svc(const std::string& f) { return lan.service(f); }
  // A missing room is recorded as a failure but the test goes on, as an ASSERT cannot be used in a
  // function that returns a value. The empty static room then gives the caller something to
  // compare instead of a null dereference, and it is static because a reference to a local would
  // dangle.
  const GroupCallRoomState& roomOf(const std::string& f, const std::string& id) {
    const GroupCallRoomState* room = lan.nodes.at(f).room(id);
    EXPECT_NE(room, nullptr) << f;
    static const GroupCallRoomState kNone;
    return room != nullptr ? *room : kNone;
  }
  // A fingerprint that is not in the room also reads as invited. An expectation of invited
  // therefore does not prove that the member is listed; use participantOf where that matters.
  static JoinStatus statusOf(const GroupCallRoomState& room, const std::string& f) {
    const auto* p = room.participantOf(f);
    return p != nullptr ? p->joinStatus : JoinStatus::invited;
  }
  // The clock counts milliseconds: steps of 2000, 10'000 and 30'000 add up to a summary of 00:42
  // in the test that ends a room.
  void tick(std::int64_t ms) { lan.clock += ms; }

  // GoogleTest builds a new fixture object for each test, so nodes, clock, sent requests and fault
  // settings do not carry over from one test to the next.
  GroupCallLan lan;
};

TEST_F(GroupCallServiceTest, StartListsTheCoordinatorFirstAndInvitesOnlyReachableMembers) {
  lan.offline = {"B"};
  // Capabilities are read from the version string. This one names only group_chat_v1, so D can be
  // reached but is listed as unsupported and gets no invitation.
  lan.nodes.at("D").device.version = "2.1+group_chat_v1";
  lan.group->members.push_back(member("C", "Carol again"));  // own fingerprint listed twice
  const GroupCallRoomState room = start();

  // The group now has five entries but the room four participants, because C's second entry is
  // dropped. B and D stay in the list with a reason instead of being left out.
  ASSERT_EQ(room.participants.size(), 4u);
  EXPECT_EQ(room.participants[0].fingerprint, "C");
  EXPECT_EQ(room.participants[0].role, GroupCallParticipantRole::coordinator);
  EXPECT_EQ(room.participants[0].joinStatus, JoinStatus::joined);
  EXPECT_EQ(room.participants[1].fingerprint, "A");
  EXPECT_EQ(room.participants[1].joinStatus, JoinStatus::invited);
  EXPECT_EQ(room.participants[2].failureReason, "offline");
  EXPECT_EQ(room.participants[3].failureReason, "unsupported");
  EXPECT_EQ(room.status, RoomStatus::inviting);
  // Starting a room gives revision 1 however many invitations go out or fail. Later tests count up
  // from here.
  EXPECT_EQ(room.revision, 1);
  EXPECT_EQ(lan.receiversOf(ApiRoute::groupCallInvite), std::vector<std::string>{"A"});
  EXPECT_EQ(lan.nodes.at("C").texts(), std::vector<std::string>{"Group call started"});
  EXPECT_TRUE(lan.nodes.at("C").messages[0].outgoing);
  EXPECT_EQ(lan.nodes.at("A").texts(), std::vector<std::string>{"Carol started a group call"});
  EXPECT_EQ(roomOf("A", room.roomId).status, RoomStatus::incoming);
  EXPECT_TRUE(svc("A").hasActiveRoom());
}

TEST_F(GroupCallServiceTest, PreflightCountsOnlyEligibleMembersTowardsTheLimit) {
  for (int i = 0; i < 3; ++i) {
    const std::string f = "E" + std::to_string(i);
    lan.add(f, f, 10 + i);
    lan.group->members.push_back(member(f, f));
  }
  lan.add("X", "offline one", 20);
  lan.group->members.push_back(member("X", "X"));
  lan.offline = {"X"};
  lan.start();
  // C + A, B, D, E0, E1, E2 = 7 would be too many; one offline more never counts.
  GroupCallPreflightResult preflight = svc("C").buildPreflight(*lan.group);
  // C is not among its own eligible devices, so these six make a call of seven. With E2 offline as
  // well, five others plus C make six, which is the largest size that the checks below accept.
  EXPECT_EQ(preflight.eligibleDevices.size(), 6u);
  EXPECT_EQ(preflight.offlineFingerprints, std::vector<std::string>{"X"});
  EXPECT_TRUE(preflight.exceedsLimit);
  // A start refused for its size must leave no room behind, or the retry at the end of this test
  // would be turned down because of an already active room.
  EXPECT_THROW(lan.run(svc("C").startRoomForGroup("g1")), GroupCallStateError);
  EXPECT_FALSE(svc("C").hasActiveRoom());
  lan.offline = {"X", "E2"};
  EXPECT_FALSE(svc("C").buildPreflight(*lan.group).exceedsLimit);
  EXPECT_NO_THROW(lan.run(svc("C").startRoomForGroup("g1")));
}

TEST_F(GroupCallServiceTest, AFailedInvitationMarksOnlyThatMemberWithItsReason) {
  // The number is the HTTP status that the request to that member fails with. 403 is kept in the
  // reason as http-403, while 0 gives no status to report, so the general reason invite-failed is
  // used.
  lan.failing = {{"A", 403}, {"B", 0}};
  const GroupCallRoomState room = start();
  EXPECT_EQ(room.participantOf("A")->failureReason, "http-403");
  EXPECT_EQ(room.participantOf("B")->failureReason, "invite-failed");
  // D comes after both failing members in the group, so its invitation shows that an earlier
  // failure does not stop the rest.
  EXPECT_EQ(room.participantOf("D")->joinStatus, JoinStatus::invited);
  EXPECT_EQ(roomOf("D", room.roomId).status, RoomStatus::incoming);
}

TEST_F(GroupCallServiceTest, AnswersMakeTheRoomActiveAndEveryDeviceAgreesOnTheSnapshot) {
  const GroupCallRoomState room = start();
  lan.nodes.at("A").clockOffset = 5000;  // its own clock runs ahead
  tick(1000);
  lan.run(svc("A").answerInvite(room.roomId, true));
  tick(1000);
  lan.run(svc("B").answerInvite(room.roomId, false));

  const GroupCallRoomState& c = roomOf("C", room.roomId);
  EXPECT_EQ(c.status, RoomStatus::active);
  // The start made revision 1, Ann's acceptance 2 and Bob's refusal 3. A refusal counts as a
  // change of the room just as a join does.
  EXPECT_EQ(c.revision, 3);
  EXPECT_EQ(statusOf(c, "A"), JoinStatus::joined);
  EXPECT_EQ(statusOf(c, "B"), JoinStatus::declined);
  EXPECT_EQ(c.participantOf("B")->failureReason, "declined");
  EXPECT_EQ(statusOf(c, "D"), JoinStatus::invited);
  // Every device that still follows the room holds the coordinator's participants.
  for (const std::string f : {"A", "D"}) {
    const GroupCallRoomState& copy = roomOf(f, room.roomId);
    EXPECT_EQ(copy.revision, 3) << f;
    EXPECT_EQ(copy.participants, c.participants) << f;
  }
  // The join time everyone compares is the coordinator's, not the member's own clock.
  EXPECT_EQ(roomOf("A", room.roomId).participantOf("A")->joinedAt, c.participantOf("A")->joinedAt);
  EXPECT_TRUE(svc("A").hasActiveRoom());
  // Declining closes B's own copy while the room goes on for the others, which is why B is left
  // out of the snapshot comparison above.
  EXPECT_EQ(roomOf("B", room.roomId).status, RoomStatus::ended);
  EXPECT_EQ(statusOf(roomOf("B", room.roomId), "B"), JoinStatus::declined);
  EXPECT_FALSE(svc("B").hasActiveRoom());
  EXPECT_EQ(lan.nodes.at("C").texts(),
            (std::vector<std::string>{"Group call started", "Ann joined group call",
                                      "Bob declined group call"}));
  EXPECT_EQ(lan.nodes.at("A").texts(),
            (std::vector<std::string>{"Carol started a group call", "Joined group call"}));
  // Index 1 is A's note about its own answer, after the invitation at index 0. A note about
  // something the local user just did does not raise the unread count.
  EXPECT_FALSE(lan.nodes.at("A").messages[1].incrementUnread);
  EXPECT_EQ(lan.nodes.at("B").texts(),
            (std::vector<std::string>{"Carol started a group call", "Declined group call"}));
}

TEST_F(GroupCallServiceTest, OneUnreachableParticipantDelaysNoOtherSnapshot) {
  const GroupCallRoomState room = start();
  // Set only after the start, so D has its invitation and is a participant; what fails from here
  // on is the delivery of snapshots to it.
  lan.failing = {{"D", 0}};
  lan.run(svc("A").answerInvite(room.roomId, true));
  // D failed, B (after it in the list) still got the snapshot; the mesh step still started.
  EXPECT_EQ(lan.receiversOf(ApiRoute::groupCallRoomSync),
            (std::vector<std::string>{"A", "B", "D"}));
  // Revision 2 is A's acceptance. B holds it although B has not answered yet, so snapshots also go
  // to members who are still invited.
  EXPECT_EQ(roomOf("B", room.roomId).revision, 2);
  EXPECT_EQ(roomOf("C", room.roomId).status, RoomStatus::active);
}

TEST_F(GroupCallServiceTest, AnAcceptanceWhoseReplyIsLostCountsWhenTheSnapshotJoinedUs) {
  const GroupCallRoomState room = start();
  // The coordinator handled the answer and synced; its reply to the member never arrived.
  lan.afterDelivery = [](const testing::SentMessage& m) {
    // This hook runs once the coordinator has handled the request, so throwing here loses the
    // reply but not the effect. It is limited to the answer route because the snapshot that marks
    // A as joined has to get through.
    if (m.route == ApiRoute::groupCallInviteAnswer)
      throw platform::TimeoutError(std::chrono::seconds(10));
  };
  // A's request times out, but by then the coordinator's snapshot has already marked A as joined.
  // The service takes that as proof of the acceptance and swallows the error.
  EXPECT_NO_THROW(lan.run(svc("A").answerInvite(room.roomId, true)));
  EXPECT_EQ(roomOf("A", room.roomId).status, RoomStatus::active);
  EXPECT_EQ(statusOf(roomOf("A", room.roomId), "A"), JoinStatus::joined);
  // Without a snapshot that joined it, the same lost reply is the user's error.
  lan.afterDelivery = [](const testing::SentMessage& m) {
    if (m.route == ApiRoute::groupCallInviteAnswer)
      throw platform::TimeoutError(std::chrono::seconds(10));
  };
  // Now the request itself fails at C, so no snapshot marks B as joined. The error reaches the
  // caller and the room stays incoming, which leaves B free to answer again.
  lan.failing = {{"C", 0}};
  EXPECT_THROW(lan.run(svc("B").answerInvite(room.roomId, true)), std::exception);
  EXPECT_EQ(roomOf("B", room.roomId).status, RoomStatus::incoming);
}

TEST_F(GroupCallServiceTest, SnapshotsNeverJoinOrReviveARoomThisDeviceDidNotAccept) {
  const GroupCallRoomState room = start();
  lan.run(svc("A").answerInvite(room.roomId, true));
  lan.run(svc("B").answerInvite(room.roomId, false));
  // A forged snapshot marking D joined while D never answered: D stays invited and incoming.
  GroupCallRoomState joinsD = roomOf("C", room.roomId);
  // The real room is at revision 3, so 10 makes sure that the snapshot is not dropped merely for
  // being old. What keeps D out must be that D has not accepted.
  joinsD.revision = 10;
  for (auto& p : joinsD.participants) {
    if (p.fingerprint == "D") p.joinStatus = JoinStatus::joined;
  }
  lan.run(svc("D").receiveRoomSync({.senderFingerprint = "C", .snapshot = {.room = joinsD}}));
  EXPECT_EQ(roomOf("D", room.roomId).status, RoomStatus::incoming);
  // The whole snapshot is dropped, not just D's joined mark. Had revision 10 been stored, the
  // genuine revision 4 sent after A leaves would look outdated to D and be ignored.
  EXPECT_EQ(roomOf("D", room.roomId).revision, 3);
  // A leaves: the coordinator syncs everyone, B (declined) included, but B stays out.
  lan.run(svc("A").leaveRoom(room.roomId));
  EXPECT_EQ(roomOf("C", room.roomId).revision, 4);
  EXPECT_EQ(roomOf("B", room.roomId).status, RoomStatus::ended);
  EXPECT_FALSE(svc("B").hasActiveRoom());
  EXPECT_EQ(roomOf("A", room.roomId).status, RoomStatus::ended);
  EXPECT_FALSE(svc("A").hasActiveRoom());
  // A lower revision changes nothing.
  GroupCallRoomState old = roomOf("C", room.roomId);
  old.revision = 2;
  old.status = RoomStatus::inviting;
  lan.run(svc("D").receiveRoomSync({.senderFingerprint = "C", .snapshot = {.room = old}}));
  // D moved from 3 to 4 with A's departure and stays there, as revision 2 is below what it already
  // holds. The status inviting in the old snapshot has no effect either.
  EXPECT_EQ(roomOf("D", room.roomId).revision, 4);
  // D never answered: the room it follows is still an invitation to it.
  EXPECT_EQ(roomOf("D", room.roomId).status, RoomStatus::incoming);
}

TEST_F(GroupCallServiceTest, TheCoordinatorGrantsOneScreenShareOwnerAtATime) {
  const GroupCallRoomState room = start();
  lan.run(svc("A").answerInvite(room.roomId, true));
  lan.run(svc("B").answerInvite(room.roomId, true));
  // Calls C's handler directly, as if the sender's request had just arrived, so the claimant's own
  // service takes no part. The call only creates the work; nothing happens until lan.run drives
  // it.
  const auto claim = [&](std::string sender) {
    return svc("C").receiveScreenClaim(GroupCallScreenClaimDto{
        {.roomId = room.roomId, .groupId = "g1", .senderFingerprint = std::move(sender)}});
  };
  const auto release = [&](std::string sender) {
    return svc("C").receiveScreenRelease(GroupCallScreenReleaseDto{
        {.roomId = room.roomId, .groupId = "g1", .senderFingerprint = std::move(sender)}});
  };
  // Turns the outcome of a claim into a string so that refusals and success can be compared alike.
  // A claim that returns "granted" has really changed the owner and the revision.
  const auto refusal = [&](std::string sender) -> std::string {
    try {
      lan.run(claim(std::move(sender)));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "granted";
  };
  // Start and two acceptances come first, so the expectations below are written relative to this
  // value and not as fixed revisions.
  const std::int64_t n = roomOf("C", room.roomId).revision;
  const std::size_t syncs = lan.sentOn(ApiRoute::groupCallRoomSync).size();
  // Drops the notes about the start and the answers, so that the text lists below hold only what
  // screen sharing writes.
  lan.nodes.at("C").messages.clear();

  // D never answered: not joined.
  // Refusals are state errors: the claimant is answered with that description.
  EXPECT_EQ(refusal("D"), "Bad state: Participant is not joined.");
  // A refused claim must not raise the revision, since a new number would announce a change that
  // did not happen.
  EXPECT_EQ(roomOf("C", room.roomId).revision, n);

  lan.run(claim("A"));
  const GroupCallRoomState& granted = roomOf("C", room.roomId);
  EXPECT_EQ(granted.revision, n + 1);
  EXPECT_EQ(granted.screenShareOwnerFingerprint, std::optional<std::string>("A"));
  EXPECT_TRUE(granted.participantOf("A")->screenSharing);
  EXPECT_FALSE(granted.participantOf("B")->screenSharing);
  // This flag is about the device that holds the copy, not about the room: A is sharing, so it
  // stays false on C.
  EXPECT_FALSE(granted.localScreenSharing);
  EXPECT_GT(lan.sentOn(ApiRoute::groupCallRoomSync).size(), syncs);
  EXPECT_EQ(roomOf("A", room.roomId).screenShareOwnerFingerprint, std::optional<std::string>("A"));
  EXPECT_EQ(lan.nodes.at("C").texts(), std::vector<std::string>{"Ann started screen share"});
  EXPECT_FALSE(lan.nodes.at("C").messages[0].outgoing);

  // Another claimant is refused; the owner's own claim again raises the revision, no message.
  EXPECT_EQ(refusal("B"), "Bad state: Another participant is already sharing the screen.");
  EXPECT_EQ(roomOf("C", room.roomId).revision, n + 1);
  lan.run(claim("A"));
  EXPECT_EQ(roomOf("C", room.roomId).revision, n + 2);
  EXPECT_EQ(lan.nodes.at("C").texts().size(), 1u);

  // Only the owner's release counts.
  lan.run(release("B"));
  EXPECT_EQ(roomOf("C", room.roomId).revision, n + 2);
  EXPECT_EQ(roomOf("C", room.roomId).screenShareOwnerFingerprint, std::optional<std::string>("A"));
  lan.run(release("A"));
  const GroupCallRoomState& released = roomOf("C", room.roomId);
  EXPECT_EQ(released.revision, n + 3);
  EXPECT_FALSE(released.screenShareOwnerFingerprint);
  EXPECT_FALSE(released.participantOf("A")->screenSharing);
  EXPECT_EQ(lan.nodes.at("C").texts(),
            (std::vector<std::string>{"Ann started screen share", "Ann stopped screen share"}));
  // The release has freed the slot, so the same claim from B that was refused earlier now
  // succeeds.
  EXPECT_EQ(refusal("B"), "granted");
}

TEST_F(GroupCallServiceTest, ScreenShareTogglesGoThroughTheCoordinator) {
  const GroupCallRoomState room = start();
  const std::string id = room.roomId;
  // State errors are caught first because their text() gives the bare sentence, without the "Bad
  // state: " prefix that appears in their description. Other errors fall through to what().
  const auto refusal = [&](const std::string& device, bool enabled) -> std::string {
    try {
      lan.run(svc(device).toggleScreenShare(id, enabled));
    } catch (const GroupCallStateError& e) {
      return e.text();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "done";
  };
  // C is the only one who has joined, so the room is still inviting, and sharing needs an active
  // room even for the coordinator.
  EXPECT_EQ(refusal("C", true), "Group call room is not active.");
  lan.run(svc("A").answerInvite(id, true));
  lan.run(svc("B").answerInvite(id, true));
  const std::int64_t n = roomOf("C", id).revision;
  lan.nodes.at("C").messages.clear();
  lan.nodes.at("B").messages.clear();

  // The coordinator shares: owner at once, revision + 1, an outgoing started message, a sync.
  const std::size_t syncs = lan.sentOn(ApiRoute::groupCallRoomSync).size();
  EXPECT_EQ(refusal("C", true), "done");
  EXPECT_EQ(roomOf("C", id).revision, n + 1);
  EXPECT_EQ(roomOf("C", id).screenShareOwnerFingerprint, std::optional<std::string>("C"));
  EXPECT_TRUE(roomOf("C", id).localScreenSharing);
  EXPECT_EQ(lan.nodes.at("C").texts(), std::vector<std::string>{"Carol started screen share"});
  EXPECT_TRUE(lan.nodes.at("C").messages[0].outgoing);
  EXPECT_GT(lan.sentOn(ApiRoute::groupCallRoomSync).size(), syncs);
  EXPECT_EQ(roomOf("A", id).screenShareOwnerFingerprint, std::optional<std::string>("C"));
  EXPECT_EQ(refusal("A", true), "Carol is already sharing the screen.");
  EXPECT_EQ(refusal("A", false), "You are not the active screen-share owner.");
  EXPECT_EQ(refusal("C", false), "done");
  EXPECT_FALSE(roomOf("C", id).screenShareOwnerFingerprint);
  // C's start and stop account for both steps. A's two attempts in between were refused on A's
  // side of the rules and added no revision.
  EXPECT_EQ(roomOf("C", id).revision, n + 2);
  // Every other device writes the change from the coordinator's sync.
  EXPECT_EQ(lan.nodes.at("B").texts(),
            (std::vector<std::string>{"Carol started screen share", "Carol stopped screen share"}));
  EXPECT_FALSE(lan.nodes.at("B").messages[0].outgoing);

  // The coordinator's refusal reaches the claimant with its text, and the claimant's mark goes.
  lan.refusing = {{"C", R"({"message":"Bad state: Participant is not joined."})"}};
  // The refusal body starts with "Bad state: ", which lets the claimant turn the reply back into a
  // state error and show only the sentence after the prefix.
  EXPECT_EQ(refusal("A", true), "Participant is not joined.");
  // A had marked itself as owner before asking the coordinator. The mark must be taken back on
  // refusal, or A would show a share that nobody granted.
  EXPECT_FALSE(roomOf("A", id).screenShareOwnerFingerprint);
  // Without the prefix the body is not taken for a state error, so the caller gets the plain HTTP
  // error with its status 409.
  lan.refusing = {{"C", R"({"message":"Not a state error"})"}};
  EXPECT_NE(refusal("A", true).find("HTTP status 409"), std::string::npos);
  lan.refusing.clear();

  // A member claims from the coordinator, which grants it with the next revision.
  EXPECT_EQ(refusal("A", true), "done");
  EXPECT_EQ(roomOf("C", id).screenShareOwnerFingerprint, std::optional<std::string>("A"));
  // The two claims refused just before left no trace at the coordinator: its last change was C's
  // stop at n + 2, and this grant is the next one.
  EXPECT_EQ(roomOf("C", id).revision, n + 3);
  EXPECT_EQ(roomOf("A", id).screenShareOwnerFingerprint, std::optional<std::string>("A"));
  EXPECT_TRUE(roomOf("A", id).localScreenSharing);
  EXPECT_EQ(refusal("B", true), "Ann is already sharing the screen.");
  // The claimant marked itself first: the confirming sync writes it no second started message.
  EXPECT_EQ(lan.nodes.at("A").texts().back(), "Carol stopped screen share");
  EXPECT_EQ(lan.nodes.at("B").texts().back(), "Ann started screen share");

  // A release the coordinator cannot get fails, but the local mark goes all the same.
  lan.failing = {{"C", 0}};
  EXPECT_NE(refusal("A", false), "done");
  EXPECT_FALSE(roomOf("A", id).screenShareOwnerFingerprint);
  EXPECT_FALSE(roomOf("A", id).localScreenSharing);
  lan.failing.clear();
}

TEST_F(GroupCallServiceTest, AScreenShareNeedsAtMostFourJoinedAndEveryNearbyOneCapable) {
  // With E everyone's acceptance makes five joined participants, C, A, B, D and E, which is one
  // more than a screen share allows although the call itself may have five.
  lan.add("E", "Eve", 5);
  lan.group->members.push_back(member("E", "Eve"));
  const GroupCallRoomState room = start();
  const std::string id = room.roomId;
  const auto refusal = [&]() -> std::string {
    try {
      lan.run(svc("C").toggleScreenShare(id, true));
    } catch (const GroupCallStateError& e) {
      return e.text();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "done";
  };
  for (const std::string f : {"A", "B", "D", "E"}) lan.run(svc(f).answerInvite(id, true));
  EXPECT_EQ(refusal(), "Screen share supports up to 4 active participants.");
  // Those who have left no longer count, so four remain and the limit is met. The next refusal can
  // then only come from the capability check.
  lan.run(svc("E").leaveRoom(id));
  // D joined without the screen share capability; once it is not nearby it is not checked.
  lan.nodes.at("D").device.version = "2.1+group_chat_v1+group_file_transfer_v1+group_call_v1";
  // The new version string names group calls but no screen sharing. D is still joined and nearby,
  // so it alone blocks the share.
  EXPECT_EQ(refusal(), "Some participants do not support group screen sharing.");
  // D remains a joined participant while offline, so this checks that only the nearby ones are
  // asked about the capability, not that D was removed.
  lan.offline = {"D"};
  EXPECT_EQ(refusal(), "done");
}

TEST_F(GroupCallServiceTest, AnUnknownRoomNeverDisplacesALiveActiveRoom) {
  const GroupCallRoomState room = start();
  lan.run(svc("A").answerInvite(room.roomId, true));
  // A is listed as a participant and the room is active, so the snapshot itself is acceptable.
  // Only A's live room stands in its way, as the second attempt further down shows.
  GroupCallRoomState other{.roomId = "other",
                           .groupId = "g1",
                           .coordinatorFingerprint = "B",
                           .status = RoomStatus::active,
                           .revision = 2,
                           .participants = {{.fingerprint = "B"}, {.fingerprint = "A"}},
                           .localMuted = true};
  EXPECT_THROW(
      lan.run(svc("A").receiveRoomSync({.senderFingerprint = "B", .snapshot = {.room = other}})),
      std::runtime_error);
  // Both checks are needed: the active room must be unchanged, and the refused room must not have
  // been stored beside it.
  EXPECT_EQ(svc("A").state().activeRoomId, room.roomId);
  EXPECT_EQ(lan.nodes.at("A").room("other"), nullptr);
  // Free again, the same snapshot is taken, without the coordinator's own mute.
  lan.run(svc("A").leaveRoom(room.roomId));
  // A has no copy of this room, so it takes it over straight from the snapshot. That differs from
  // a room which A knows as an unanswered invitation, where a snapshot does not stand in for the
  // answer.
  lan.run(svc("A").receiveRoomSync({.senderFingerprint = "B", .snapshot = {.room = other}}));
  EXPECT_EQ(svc("A").state().activeRoomId, "other");
  EXPECT_FALSE(roomOf("A", "other").localMuted);
}

TEST_F(GroupCallServiceTest, AStoredInvitationTakesNoneOfTheCoordinatorsLocalFields) {
  lan.start();
  // The local fields and the link list describe C's own device, and all are set to values other
  // than the defaults so that anything copied by mistake would show.
  GroupCallRoomState snapshot{.roomId = "r9",
                              .groupId = "g1",
                              .coordinatorFingerprint = "C",
                              .participants = {{.fingerprint = "C"}, {.fingerprint = "A"}},
                              .peerLinks = {{.remoteFingerprint = "A"}},
                              .localMuted = true,
                              .localScreenSharing = true,
                              .screenShareQuality = ScreenShareQuality::ultra};
  lan.run(svc("A").receiveInvite({.senderFingerprint = "C", .snapshot = {.room = snapshot}}));
  const GroupCallRoomState& stored = roomOf("A", "r9");
  EXPECT_FALSE(stored.localMuted);
  EXPECT_FALSE(stored.localScreenSharing);
  EXPECT_EQ(stored.screenShareQuality, ScreenShareQuality::clear);
  EXPECT_TRUE(stored.peerLinks.empty());
  // Busy now, for this room and any other; a snapshot without this device is refused.
  EXPECT_THROW(
      lan.run(svc("A").receiveInvite({.senderFingerprint = "C", .snapshot = {.room = snapshot}})),
      std::runtime_error);
  // Sent to B, which has no room at all, so being busy cannot be the cause of this refusal. What
  // is wrong is that B is not among the participants.
  snapshot.roomId = "r10";
  snapshot.participants = {{.fingerprint = "C"}};
  EXPECT_THROW(
      lan.run(svc("B").receiveInvite({.senderFingerprint = "C", .snapshot = {.room = snapshot}})),
      std::runtime_error);
  EXPECT_EQ(lan.nodes.at("B").room("r10"), nullptr);
}

TEST_F(GroupCallServiceTest, LeaveThenEndWritesOneSummaryPerDeviceAndFreesTheCoordinator) {
  const GroupCallRoomState room = start();
  tick(2000);
  lan.run(svc("A").answerInvite(room.roomId, true));
  lan.run(svc("B").answerInvite(room.roomId, true));
  tick(10'000);
  lan.run(svc("A").leaveRoom(room.roomId));
  const GroupCallRoomState& c = roomOf("C", room.roomId);
  EXPECT_EQ(c.status, RoomStatus::active);
  EXPECT_EQ(statusOf(c, "A"), JoinStatus::left);
  // Start, two acceptances and A's departure make four changes. The end adds the fifth, and the
  // repeated endRoom call below leaves it at 5.
  EXPECT_EQ(c.revision, 4);
  tick(30'000);
  lan.run(svc("C").endRoom(room.roomId));
  lan.run(svc("C").endRoom(room.roomId));  // a second end changes nothing

  EXPECT_EQ(roomOf("C", room.roomId).status, RoomStatus::ended);
  EXPECT_EQ(roomOf("C", room.roomId).revision, 5);
  // The end also goes to A, who had left, and to D, who never answered. Without it D would go on
  // showing an incoming call.
  EXPECT_EQ(lan.receiversOf(ApiRoute::groupCallEnd), (std::vector<std::string>{"A", "B", "D"}));
  EXPECT_EQ(lan.nodes.at("C").texts().back(), "Group call ended · 00:42");
  // The time runs from the start of the room, 2 + 10 + 30 seconds, not from B's own join two
  // seconds later. D gets the same figure without having joined.
  EXPECT_EQ(lan.nodes.at("B").texts().back(), "Group call ended · 00:42");
  EXPECT_EQ(lan.nodes.at("D").texts().back(), "Group call ended · 00:42");
  // A had left; the coordinator's end still gives it the room's one summary.
  EXPECT_EQ(lan.nodes.at("A").texts(),
            (std::vector<std::string>{"Carol started a group call", "Joined group call",
                                      "Left group call", "Group call ended · 00:42"}));
  for (const std::string f : {"A", "B", "C", "D"}) EXPECT_FALSE(svc(f).hasActiveRoom()) << f;
  // The members date the end by the coordinator's clock.
  for (const std::string f : {"A", "B", "D"}) {
    EXPECT_EQ(roomOf(f, room.roomId).endedAt, roomOf("C", room.roomId).endedAt) << f;
  }
  // Delivers the end to B a second time. The room is already ended there, so B keeps its three
  // texts: invitation, own join and one summary.
  lan.run(svc("B").receiveEnd({.roomId = room.roomId, .senderFingerprint = "C"}));
  EXPECT_EQ(lan.nodes.at("B").texts().back(), "Group call ended · 00:42");
  EXPECT_EQ(lan.nodes.at("B").texts().size(), 3u);
  EXPECT_NO_THROW(lan.run(svc("C").startRoomForGroup("g1")));
}

TEST_F(GroupCallServiceTest, TheCoordinatorLeavingEndsTheRoomForEveryone) {
  const GroupCallRoomState room = start();
  lan.run(svc("A").answerInvite(room.roomId, true));
  lan.run(svc("C").leaveRoom(room.roomId));
  const auto ends = lan.sentOn(ApiRoute::groupCallEnd);
  // Stops the test here if no end request was sent, because the next line reads the first element.
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends[0].body["reason"], "ended by coordinator");
  // The reason given in the end request is what the member stores as the room's error message, so
  // the wording has to match on both sides.
  EXPECT_EQ(roomOf("A", room.roomId).errorMessage, "ended by coordinator");
  EXPECT_EQ(roomOf("A", room.roomId).status, RoomStatus::ended);
}

TEST_F(GroupCallServiceTest, AMemberWithoutItsCoordinatorCannotAnswerButCanLeaveLocally) {
  const GroupCallRoomState room = start();
  lan.offline = {"C"};
  // Declining needs the coordinator as much as accepting does. Both attempts fail and leave the
  // room incoming, so the user can still answer once C is back.
  for (bool accept : {true, false}) {
    EXPECT_THROW(lan.run(svc("A").answerInvite(room.roomId, accept)), std::runtime_error);
  }
  EXPECT_EQ(roomOf("A", room.roomId).status, RoomStatus::incoming);
  // Clears the invitations from the start, so that the empty list afterwards speaks only of the
  // leave call.
  lan.sent.clear();
  // Leaving must work without the coordinator, or A would be stuck with a live room and count as
  // busy. The room is closed locally and no request is tried.
  lan.run(svc("A").leaveRoom(room.roomId));
  EXPECT_TRUE(lan.sent.empty());
  EXPECT_EQ(roomOf("A", room.roomId).status, RoomStatus::ended);
}

TEST_F(GroupCallServiceTest, AOneToOneCallMakesTheDeviceBusyForGroupCalls) {
  lan.nodes.at("A").activity->setOneToOneBusy(true);
  lan.nodes.at("C").activity->setOneToOneBusy(true);
  lan.start();
  // C's own one-to-one call blocks the start. Once that is cleared the start works, and A's call
  // then costs only A its invitation.
  EXPECT_THROW(lan.run(svc("C").startRoomForGroup("g1")), GroupCallStateError);
  lan.nodes.at("C").activity->setOneToOneBusy(false);
  const GroupCallRoomState room = lan.run(svc("C").startRoomForGroup("g1"));
  EXPECT_EQ(room.participantOf("A")->failureReason, "busy");
  // The busy device refuses before storing anything, so no room remains on A that would have to be
  // closed later.
  EXPECT_EQ(lan.nodes.at("A").room(room.roomId), nullptr);
  // The live room is what keeps C's one-to-one calls out in turn.
  EXPECT_TRUE(lan.nodes.at("C").activity->inGroupCall());
  EXPECT_FALSE(lan.nodes.at("A").activity->inGroupCall());
}

// A refused start is a state error ("Bad state: ..."), which the snack shows as "Action
// failed"; the service's plain English text reached the snack as it was.
TEST_F(GroupCallServiceTest, ARefusedStartIsAStateErrorThatTheSnackShowsAsActionFailed) {
  lan.start();
  // Passes the caught error through the same description function as the app, prefix included,
  // because the snack text depends on it. Returning "started" makes an unexpected success fail the
  // comparisons.
  const auto refusal = [&](const std::string& groupId) {
    try {
      lan.run(svc("C").startRoomForGroup(groupId));
    } catch (...) {
      return common::describeException(std::current_exception());
    }
    return std::string("started");
  };
  EXPECT_EQ(simplifyUiMessage(refusal("no-such-group")), "Action failed");
  lan.nodes.at("C").activity->setOneToOneBusy(true);
  EXPECT_TRUE(refusal("g1").starts_with("Bad state: "));
  lan.nodes.at("C").activity->setOneToOneBusy(false);
  // This start must succeed: the next refusal is meant to come from a live room, no longer from
  // the one-to-one call.
  lan.run(svc("C").startRoomForGroup("g1"));
  const std::string active = refusal("g1");
  EXPECT_TRUE(active.starts_with("Bad state: Another group call room")) << active;
  EXPECT_EQ(simplifyUiMessage(active), "Action failed");
}

TEST_F(GroupCallServiceTest, TextsFollowTheChineseLocale) {
  lan.chinese = true;
  const GroupCallRoomState room = start();
  lan.run(svc("A").answerInvite(room.roomId, false));
  // C's own start note stays English under the Chinese locale, while the notes about answers and
  // the invitation are translated.
  EXPECT_EQ(lan.nodes.at("C").texts(),
            (std::vector<std::string>{"Group call started", "Ann 已拒绝群通话"}));
  EXPECT_EQ(lan.nodes.at("A").texts(),
            (std::vector<std::string>{"Carol 发起了群通话", "已拒绝群通话"}));
}

// ---- persistence ----

GroupCallRoomState storedRoom(std::string id, RoomStatus status, std::int64_t createdAt) {
  // Sets everything that an interrupted call leaves behind: a share owner, local flags and a
  // connected link with remote media. joinedAt is left unset, so a test that gives none gets its
  // duration from createdAt.
  return GroupCallRoomState{
      .roomId = std::move(id),
      .groupId = "g1",
      .groupName = "Team",
      .coordinatorFingerprint = "C",
      .status = status,
      .createdAt = createdAt,
      .participants = {{.fingerprint = "C", .screenSharing = true}, {.fingerprint = "A"}},
      .peerLinks = {{.remoteFingerprint = "A",
                     .status = GroupCallPeerLinkStatus::connected,
                     .hasRemoteAudio = true,
                     .hasRemoteScreen = true,
                     .revision = 2}},
      .screenShareOwnerFingerprint = "C",
      .localMuted = true,
      .localScreenSharing = true};
}

TEST_F(GroupCallServiceTest, LiveStoredRoomsComeBackFailedWithAnInterruptionNote) {
  const std::int64_t now = lan.clock;
  GroupCallRoomState active = storedRoom("r1", RoomStatus::active, now - 200'000);
  // Both times are set so the test can tell them apart: 95 seconds since joining give 01:35,
  // whereas 200 seconds since creation would give 03:20.
  active.joinedAt = now - 95'000;
  // Without a join time the duration falls back to the creation, and 61 seconds give 01:01.
  const GroupCallRoomState incoming = storedRoom("r2", RoomStatus::incoming, now - 61'000);
  const GroupCallRoomState ended = storedRoom("r3", RoomStatus::ended, now - 300'000);
  GroupCallRoomState future = storedRoom("r4", RoomStatus::inviting, now);
  // A join time later than now, as after a clock that was set back, would give a negative
  // duration. It is clamped to 00:00.
  future.joinedAt = now + 50'000;
  for (const auto& r : {active, incoming, ended, future}) {
    lan.nodes.at("C").stored.push_back(platform::json::toJson(r));
  }
  lan.start();

  const GroupCallState& state = svc("C").state();
  EXPECT_FALSE(state.activeRoomId);
  const GroupCallRoomState& r1 = roomOf("C", "r1");
  EXPECT_EQ(r1.status, RoomStatus::failed);
  EXPECT_EQ(r1.errorMessage, "interrupted");
  EXPECT_EQ(r1.endedAt, now);
  EXPECT_FALSE(r1.screenShareOwnerFingerprint || r1.localMuted || r1.localScreenSharing);
  EXPECT_EQ(r1.peerLinks[0].status, GroupCallPeerLinkStatus::closed);
  EXPECT_FALSE(r1.peerLinks[0].hasRemoteScreen);
  // Only the remote screen is cleared on a closed link; the audio flag keeps its stored value.
  EXPECT_TRUE(r1.peerLinks[0].hasRemoteAudio);
  EXPECT_FALSE(r1.participants[0].screenSharing);
  // r3 carries the same share owner and local flags as the live rooms, yet it is equal to what was
  // stored. Restoring touches only rooms that were still running.
  EXPECT_EQ(roomOf("C", "r3"), ended);
  EXPECT_EQ(
      lan.nodes.at("C").texts(),
      (std::vector<std::string>{"Group call interrupted · 01:35", "Group call interrupted · 01:01",
                                "Group call interrupted · 00:00"}));
  EXPECT_FALSE(lan.nodes.at("C").messages[0].outgoing);
  // The restored list was written, in stored order, before the notes.
  ASSERT_FALSE(lan.nodes.at("C").writes.empty());
  // The first write is looked at because later ones could follow from the notes. It holds all four
  // rooms, so finished ones are not lost when interrupted ones are saved.
  const auto& written = lan.nodes.at("C").writes[0];
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0]["status"], "failed");
  EXPECT_EQ(written[2]["status"], "ended");
}

TEST_F(GroupCallServiceTest, NothingIsWrittenOrNotedWithoutALiveStoredRoom) {
  // Two finished rooms share the id r3, and the last entry has a number where the room id should
  // be text. Neither may stop the rest from loading.
  lan.nodes.at("C").stored = {platform::json::toJson(storedRoom("r3", RoomStatus::ended, 5)),
                              platform::json::toJson(storedRoom("r3", RoomStatus::failed, 6)),
                              platform::json::toJson(storedRoom("r4", RoomStatus::ended, 7)),
                              Json{{"roomId", 5}}};
  lan.start();
  // Dropping the duplicate and the unreadable entry does not count as a change worth saving. Only
  // a room that was still live causes a write at startup.
  EXPECT_TRUE(lan.nodes.at("C").writes.empty());
  EXPECT_TRUE(lan.nodes.at("C").messages.empty());
  // The later of two rooms with one id wins, in the first one's place; unreadable ones go.
  const auto& rooms = svc("C").state().roomsById.rooms();
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0].status, RoomStatus::failed);
  EXPECT_EQ(rooms[1].roomId, "r4");
}

TEST_F(GroupCallServiceTest, AFailedRestoreWriteAddsNoNote) {
  lan.nodes.at("C").stored = {platform::json::toJson(storedRoom("r1", RoomStatus::active, 5))};
  // The stored list still shows r1 as active after the failed write, so the next start finds it
  // live again. A note written now would then be a second one for the same interruption.
  lan.nodes.at("C").failWrites = true;
  lan.start();
  EXPECT_TRUE(lan.nodes.at("C").messages.empty());
  // The failed write does not bring the room back to life: in memory it is failed, so it cannot
  // block a new call.
  EXPECT_EQ(roomOf("C", "r1").status, RoomStatus::failed);
}

TEST_F(GroupCallServiceTest, StorageKeepsTheTwentyNewestRoomsAndCoalescesWrites) {
  // Creation times rise from 1000 to 1024, so the stored order is oldest first, the opposite of
  // the order expected in the written list.
  for (int i = 0; i < 25; ++i) {
    lan.nodes.at("C").stored.push_back(
        platform::json::toJson(storedRoom("r" + std::to_string(i), RoomStatus::ended, 1000 + i)));
  }
  const GroupCallRoomState room = start();
  testing::LanNode& c = lan.nodes.at("C");
  // Start, its system message and the invitations made several changes; they were written
  // as fewer lists than changes, the last one holding the room as it stands.
  ASSERT_FALSE(c.writes.empty());
  const auto& last = c.writes.back();
  ASSERT_EQ(last.size(), 20u);
  // The new room takes one of the twenty places, which leaves nineteen for the old ones: r24 down
  // to r6. The rooms r5 to r0 are cut off.
  EXPECT_EQ(last[0]["roomId"], room.roomId);
  EXPECT_EQ(last[1]["roomId"], "r24");
  EXPECT_EQ(last[19]["roomId"], "r6");
  // The limit applies to what is written, not to memory, where the 25 restored rooms and the new
  // one all remain.
  EXPECT_EQ(svc("C").state().roomsById.size(), 26u);

  const std::size_t before = c.writes.size();
  // The five changes are made in a row, before settle lets the pending write run. One write then
  // covers them, and it must hold the last value, e4.
  for (int i = 0; i < 5; ++i) svc("C").setRoomError(room.roomId, "e" + std::to_string(i));
  lan.settle();
  EXPECT_EQ(c.writes.size(), before + 1);
  EXPECT_EQ(c.writes.back()[0]["errorMessage"], "e4");
}

TEST_F(GroupCallServiceTest, AKilledMemberRestartsWithItsRoomInterrupted) {
  const GroupCallRoomState room = start();
  tick(3000);
  lan.run(svc("A").answerInvite(room.roomId, true));
  tick(65'000);
  // The room was live when the node went down, so after the restart A finds it in its storage and
  // treats it as interrupted.
  lan.restart("A");
  const GroupCallRoomState& a = roomOf("A", room.roomId);
  EXPECT_EQ(a.status, RoomStatus::failed);
  EXPECT_EQ(a.errorMessage, "interrupted");
  // The time counts from A's acceptance three seconds into the room, hence 65 seconds and not 68.
  // The list holds only this note because the restarted node begins with an empty message list.
  EXPECT_EQ(lan.nodes.at("A").texts(), std::vector<std::string>{"Group call interrupted · 01:05"});
  EXPECT_FALSE(svc("A").hasActiveRoom());
}

TEST(GroupCallDurations, FormatAndClamp) {
  // The hours appear only from 3600 seconds on, and negative input is clamped to zero. Hours are
  // not cut to two digits: 2147483 seconds are 596 hours with 1883 seconds left, which is 31:23.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "00:00"},       {59, "00:59"}, {95, "01:35"},         {3599, "59:59"},
      {3600, "01:00:00"}, {-5, "00:00"}, {2147483, "596:31:23"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(GroupCallService::formatDuration(seconds), text) << seconds;
  }
}

TEST(GroupCallFailureReasons, ClassifyErrors) {
  using platform::http::HttpStatusError;
  // Takes the error by value with its exact type, so that the exception pointer keeps that type
  // and the classifier can tell an HTTP error from a plain runtime error.
  const auto of = [](auto error) { return std::make_exception_ptr(error); };
  // Error types come before words in the text: the connection error mentions "refused" and
  // "offline" but still gives the fallback, while a plain runtime error is judged by its words. A
  // text about missing support is not enough for "unsupported", which here comes only from 404 and
  // 412. The thrown 42 is no std::exception and has no text, so it must end in the fallback too.
  const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
      {of(HttpStatusError(404, "", "")), "unsupported"},
      {of(HttpStatusError(412, "", "")), "unsupported"},
      {of(HttpStatusError(408, "", "")), "timeout"},
      {of(HttpStatusError(409, "", "")), "busy"},
      {of(HttpStatusError(423, "", "")), "busy"},
      {of(HttpStatusError(403, "", "")), "http-403"},
      {of(HttpStatusError(503, "", "")), "server"},
      {of(platform::http::RequestTimeoutError("slow")), "timeout"},
      {of(platform::TimeoutError(std::chrono::seconds(1))), "timeout"},
      {of(platform::http::ConnectionError("refused offline")), "fallback"},
      {of(std::runtime_error("You are already busy in another group call.")), "busy"},
      {of(std::runtime_error("Coordinator is offline.")), "offline"},
      {of(std::runtime_error("Another participant is the active screen-share owner")),
       "screen-share-busy"},
      {of(std::runtime_error("Peer does not support groupCallV1")), "fallback"},
      {of(std::runtime_error("Permission refused")), "permission-denied"},
      {of(std::runtime_error("was interrupted")), "interrupted"},
      {of(42), "fallback"},
  };
  for (const auto& [error, reason] : cases) {
    EXPECT_EQ(classifyGroupCallFailureReason(error, "fallback"), reason) << reason;
  }
}

}  // namespace
}  // namespace zt::app
