/*
 * Posts group call requests to a running route server and checks the status, the message and the
 * room state left behind. startWith starts the server and stores group g1; room(), invite() and
 * end() build the bodies, post() sends them, and calls() reads the service's state afterwards. The
 * server and group have to exist before the first post, and requests within a test build on each
 * other, because a room has to be invited or started before an answer, end or screen claim can
 * name it. Over plain HTTP the sender is judged by its member address, over HTTPS by its client
 * certificate.
 */
#include "app/provider/group_call/group_call_routes.h"

#include <gtest/gtest.h>

#include "app/model/group_call/group_call_dtos.h"
#include "app/provider/call/call_service.h"
#include "app/provider/group_call/group_call_service.h"
#include "platform/json/mapper.h"
#include "tests/unit/app/group/route_server_fixture.h"

namespace zt::app::testing {
namespace {

using common::ApiRoute;
using platform::json::Json;
using RoomStatus = GroupCallRoomStatus;

GroupMember at(std::string fingerprint, std::optional<std::string> ip) {
  return GroupMember{.fingerprint = std::move(fingerprint), .alias = "A", .peerIp = std::move(ip)};
}

class GroupCallRoutesTest : public RouteServerFixture {
 protected:
  RouteInstaller routes() override { return groupCallRouteInstaller(*app.container); }

  // g1: this device, C and M at the loopback address, Z elsewhere. X belongs to no group.
  void startWith(bool https = false, std::string coordinator = "C") {
    startServer(https);
    // The argument is moved from here, so the code below reads the member instead.
    _coordinator = std::move(coordinator);
    Group group{.id = "g1",
                .name = "Team",
                .ownerFingerprint = _coordinator,
                .members = {at(_coordinator, "127.0.0.1"), at(me(), std::nullopt),
                            at("M", "127.0.0.1"), at("Z", "10.9.9.9")}};
    // run() finishes the coroutine before returning, so the group is stored when the first request
    // arrives.
    app.run(groups().upsertGroup(std::move(group)));
  }

  // Lists the coordinator, this device and M, in that order; a later test removes index 1 to leave
  // this device out. Z is in the group but not in this list. With "M" as coordinator, M appears
  // twice, first in the coordinator role.
  GroupCallRoomState room(std::string id, std::string coordinator) const {
    GroupCallRoomState r{.roomId = std::move(id),
                         .groupId = "g1",
                         .groupName = "Team",
                         .coordinatorFingerprint = coordinator,
                         .status = RoomStatus::inviting,
                         .createdAt = 5};
    r.participants = {{.fingerprint = coordinator, .role = GroupCallParticipantRole::coordinator},
                      {.fingerprint = me()},
                      {.fingerprint = "M"}};
    return r;
  }
  // The sender is separate from the snapshot's coordinator so that a case can make them disagree,
  // as in invite("M", room("r2", "C")).
  Json invite(std::string sender, GroupCallRoomState snapshot) const {
    return platform::json::toJson(GroupCallInviteDto{.requestId = "q",
                                                     .senderFingerprint = std::move(sender),
                                                     .createdAt = 1,
                                                     .snapshot = {.room = std::move(snapshot)}});
  }
  // The createdAt of 9000 is what the receiving room later shows as its endedAt.
  Json end(std::string roomId, std::string sender) const {
    return platform::json::toJson(GroupCallEndDto{.roomId = std::move(roomId),
                                                  .groupId = "g1",
                                                  .senderFingerprint = std::move(sender),
                                                  .createdAt = 9000});
  }
  // Returns the state by value. Keep it in a local while using a pointer from roomsById.find(), as
  // the tests below do.
  GroupCallState calls() { return app.run(readCalls()); }
  asio::awaitable<std::string> startRoom() { return startRoomOnLoop(); }

  std::string _coordinator;

  // Runs f against both call services inside a coroutine driven by app.run. f is taken by value so
  // that it lives in the coroutine frame; a reference could outlive a temporary lambda if the
  // coroutine starts later.
  template <typename F>
  asio::awaitable<void> onCalls(F f) {
    GroupCallService& rooms = app.container->notifier(groupCallProvider);
    f(app.container->notifier(callProvider), rooms);
    co_return;
  }

 private:
  asio::awaitable<std::string> startRoomOnLoop() {
    auto starting = app.container->notifier(groupCallProvider).startRoomForGroup("g1");
    // An asio awaitable can be moved but not copied, and co_await takes it as an rvalue, hence the
    // move from the named variable.
    const GroupCallRoomState room = co_await std::move(starting);
    co_return room.roomId;
  }
  asio::awaitable<GroupCallState> readCalls() {
    co_return app.container->notifier(groupCallProvider).state();
  }
};

// One request and the answer it should get. The body is a function, so it is built when its row
// runs, and rows that need the fixture capture it.
struct RouteCase {
  std::string name;
  ApiRoute route;
  std::function<Json()> body;
  int status;
  std::string message;  // empty: an empty object
};

// The table shows the order of the checks as well as their results. A room is live throughout, yet
// an unknown group gives 404 and a bad sender 403; the 409 for being busy appears once group and
// sender are both in order. Moving the busy check forward would turn those earlier rows into 409.
TEST_F(GroupCallRoutesTest, ChecksRunInOrderBeforeAnythingChanges) {
  startWith();
  // A room this device was invited to by C, held before the table runs.
  ASSERT_EQ(post(ApiRoute::groupCallInvite, invite("C", room("held", "C"))).status, 200);
  const std::vector<RouteCase> cases = {
      {"invite for an unknown group", ApiRoute::groupCallInvite,
       [this] {
         GroupCallRoomState r = room("r2", "C");
         r.groupId = "nope";
         return invite("C", r);
       },
       404, "Group not found"},
      {"invite without snapshot", ApiRoute::groupCallInvite,
       [] {
         // A body without a snapshot is not malformed: it reads as a default room with an empty
         // group id, so the group lookup is what refuses it.
         return Json{{"senderFingerprint", "C"}};
       },
       404, "Group not found"},
      {"invite from a non-member", ApiRoute::groupCallInvite,
       [this] { return invite("X", room("r2", "X")); }, 403, "No permission"},
      {"invite from a member that is not the coordinator", ApiRoute::groupCallInvite,
       [this] { return invite("M", room("r2", "C")); }, 403, "No permission"},
      {"invite from a member at another address", ApiRoute::groupCallInvite,
       [this] { return invite("Z", room("r2", "Z")); }, 403, "No permission"},
      {"invite while a room is live", ApiRoute::groupCallInvite,
       [this] { return invite("C", room("r2", "C")); }, 409, "Group call busy"},
      {"answer for an unknown room", ApiRoute::groupCallInviteAnswer,
       [] {
         return Json{{"roomId", "nope"}, {"senderFingerprint", "M"}};
       },
       404, "Room not found"},
      {"answer to a device that does not coordinate", ApiRoute::groupCallInviteAnswer,
       [] {
         // M takes part in the room and posts from the right address. The refusal comes from this
         // device not being the coordinator, since C is.
         return Json{{"roomId", "held"}, {"senderFingerprint", "M"}};
       },
       403, "No permission"},
      {"leave to a device that does not coordinate", ApiRoute::groupCallLeave,
       [] {
         return Json{{"roomId", "held"}, {"senderFingerprint", "M"}};
       },
       403, "No permission"},
      {"sync naming another coordinator than the held room's", ApiRoute::groupCallRoomSync,
       [this] {
         // M is the coordinator according to its own snapshot, but the room already held names C.
         // The stored room decides, otherwise a participant could take over the call by sending a
         // sync.
         return platform::json::toJson(GroupCallRoomSyncDto{
             .senderFingerprint = "M", .snapshot = {.room = room("held", "M")}});
       },
       403, "No permission"},
      {"end from a participant that is not the coordinator", ApiRoute::groupCallEnd,
       [this] { return end("held", "M"); }, 403, "No permission"},
      {"end for an unknown room", ApiRoute::groupCallEnd, [this] { return end("nope", "C"); }, 404,
       "Room not found"},
      {"offer meant for another device", ApiRoute::groupCallMediaOffer,
       [] {
         // The sender is in order here, so the foreign target alone causes the 403.
         return Json{{"roomId", "held"}, {"senderFingerprint", "C"}, {"targetFingerprint", "M"}};
       },
       403, "No permission"},
      {"candidate from a device outside the room", ApiRoute::groupCallMediaCandidate,
       [this] {
         return Json{{"roomId", "held"}, {"senderFingerprint", "X"}, {"targetFingerprint", me()}};
       },
       403, "No permission"},
      {"candidate between participants", ApiRoute::groupCallMediaCandidate,
       [this] {
         // The one accepted request in the table. It answers with an empty object and, as the
         // checks after the loop show, leaves the room's status and revision alone.
         return Json{{"roomId", "held"}, {"senderFingerprint", "C"}, {"targetFingerprint", me()}};
       },
       200, ""},
      {"screen claim to a device that does not coordinate", ApiRoute::groupCallScreenClaim,
       [] {
         return Json{{"roomId", "held"}, {"senderFingerprint", "C"}};
       },
       403, "No permission"},
  };
  // Rows run in sequence against the same server, so a request that wrongly changed something
  // would also disturb the rows after it.
  for (const RouteCase& c : cases) {
    const Answer answer = post(c.route, c.body());
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(answer.body, Json::object()) << c.name;
    } else {
      EXPECT_EQ(answer.body.value("message", ""), c.message) << c.name;
    }
  }
  // The refused "r2" left no entry behind. The held room shows as incoming although its snapshot
  // said inviting, because the receiving side sets its own status, and its revision is still the
  // default 1.
  const GroupCallState state = calls();
  EXPECT_EQ(state.roomsById.size(), 1u);
  EXPECT_EQ(state.roomsById.find("held")->status, RoomStatus::incoming);
  EXPECT_EQ(state.roomsById.find("held")->revision, 1);
}

TEST_F(GroupCallRoutesTest, MalformedBodiesAnswer400) {
  startWith();
  for (ApiRoute route :
       {ApiRoute::groupCallInvite, ApiRoute::groupCallEnd, ApiRoute::groupCallMediaOffer}) {
    // Four ways to be unreadable: a body that is not an object, no body, a byte that is not valid
    // UTF-8, and text where a number belongs. No room exists and no sender is given, so getting
    // 400 rather than 404 or 403 shows that the body is read before anything is looked up.
    for (std::string body :
         {std::string("[]"), std::string(""), std::string("{\"roomId\":\"\xff\"}"),
          std::string(R"({"createdAt":"1"})")}) {
      const Answer answer = post(route, body);
      EXPECT_EQ(answer.status, 400) << body;
      EXPECT_EQ(answer.body.value("message", ""), "Request body malformed");
    }
  }
}

TEST_F(GroupCallRoutesTest, TheCoordinatorsEndIsTakenAndAnsweredAgainOnceEnded) {
  startWith();
  ASSERT_EQ(post(ApiRoute::groupCallInvite, invite("C", room("r1", "C"))).status, 200);
  // The second pass sends the same end to a room that has already ended and still gets 200, so a
  // coordinator that repeats the message does not see an error.
  for (int i = 0; i < 2; ++i) {
    const Answer answer = post(ApiRoute::groupCallEnd, end("r1", "C"));
    EXPECT_EQ(answer.status, 200);
  }
  const GroupCallState state = calls();
  // An ended room keeps its entry, with its end time taken from the message; what gets cleared is
  // the active room id, and that makes the device free for another call.
  EXPECT_EQ(state.roomsById.find("r1")->status, RoomStatus::ended);
  EXPECT_EQ(state.roomsById.find("r1")->endedAt, 9000);
  EXPECT_FALSE(state.activeRoomId);
  // Free again: a new invitation is stored; one that does not list this device is refused.
  GroupCallRoomState without = room("r3", "C");
  // Index 1 is this device in the list that room() builds.
  without.participants.erase(without.participants.begin() + 1);
  const Answer refused = post(ApiRoute::groupCallInvite, invite("C", without));
  // The status is the same as for a busy device, so the text is what tells the two apart. The
  // refusal also leaves the device free, which the next invitation proves.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["message"], "You are not part of this group call.");
  EXPECT_EQ(post(ApiRoute::groupCallInvite, invite("C", room("r2", "C"))).status, 200);
}

TEST_F(GroupCallRoutesTest, OverHttpsTheSenderIsTheClientCertificate) {
  // The certificate's hash serves as the coordinator's fingerprint, so the identity that connects
  // and the one the group names are the same.
  const std::string peer = otherIdentity().certificateHash;
  startWith(/*https=*/true, peer);
  // C's address matches but there is no certificate proving C.
  EXPECT_EQ(post(ApiRoute::groupCallInvite, invite(peer, room("r1", peer))).status, 403);
  // The last argument makes the request present the client certificate. The invitation is
  // otherwise the one just refused.
  EXPECT_EQ(post(ApiRoute::groupCallInvite, invite(peer, room("r1", peer)), true).status, 200);
  // The certificate proves peer, not M.
  EXPECT_EQ(post(ApiRoute::groupCallEnd, end("r1", "M"), true).status, 403);
  // The same connection identity may end the room once the named sender matches the certificate.
  EXPECT_EQ(post(ApiRoute::groupCallEnd, end("r1", peer), true).status, 200);
}

TEST_F(GroupCallRoutesTest, OneToOneAndGroupCallsAreBusyForEachOther) {
  startWith();
  // An incoming one-to-one call is enough to make the device busy; it does not have to be accepted
  // first.
  app.run(onCalls([](CallService& calls, GroupCallService&) {
    calls.receiveIncomingCall(IncomingCall{.sessionId = "s1", .callerFingerprint = "M"});
  }));
  const Answer busy = post(ApiRoute::groupCallInvite, invite("C", room("r1", "C")));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body["message"], "Group call busy");
  // Starts as true so that a false afterwards has to come from the service.
  bool inGroupCall = true;
  app.run(onCalls([&](CallService& calls, GroupCallService&) {
    calls.clearCallSession();
    inGroupCall = calls.inGroupCallNow();
  }));
  EXPECT_FALSE(inGroupCall);
  // The same invitation passes once the call session is cleared. It then counts as a group call
  // for the one-to-one side while still unanswered, so the block works in both directions.
  ASSERT_EQ(post(ApiRoute::groupCallInvite, invite("C", room("r1", "C"))).status, 200);
  app.run(onCalls(
      [&](CallService& calls, GroupCallService&) { inGroupCall = calls.inGroupCallNow(); }));
  EXPECT_TRUE(inGroupCall);
}

TEST_F(GroupCallRoutesTest, ARefusedScreenClaimAnswers409WithTheStateErrorText) {
  // Starts the server directly and not through startWith, because here this device has to own the
  // group.
  startServer(false);
  // This device coordinates; M and C answer from the loopback address, N never does.
  Group group{.id = "g1",
              .name = "Team",
              .ownerFingerprint = me(),
              .members = {at(me(), std::nullopt), at("M", "127.0.0.1"), at("C", "127.0.0.1"),
                          at("N", "127.0.0.1")}};
  app.run(groups().upsertGroup(std::move(group)));
  // The id is made when the room starts, so the requests below take it from here.
  const std::string roomId = app.run(startRoom());
  const auto answer = [&](const std::string& sender) {
    return post(ApiRoute::groupCallInviteAnswer,
                Json{{"roomId", roomId}, {"senderFingerprint", sender}, {"accepted", true}});
  };
  const auto claim = [&](const std::string& sender) {
    return post(ApiRoute::groupCallScreenClaim,
                Json{{"roomId", roomId}, {"groupId", "g1"}, {"senderFingerprint", sender}});
  };
  // Accepting is what makes a participant joined. ASSERT is used because the claims below mean
  // nothing without it.
  ASSERT_EQ(answer("M").status, 200);
  ASSERT_EQ(answer("C").status, 200);
  // N is a member at the right address, so it passes the permission check and fails on state
  // instead: 409, not 403.
  const Answer notJoined = claim("N");
  EXPECT_EQ(notJoined.status, 409);
  EXPECT_EQ(notJoined.body.value("message", ""), "Bad state: Participant is not joined.");
  EXPECT_EQ(claim("M").status, 200);
  // C has joined, so the earlier reason no longer applies; it is refused because M's claim was
  // granted just before.
  const Answer busy = claim("C");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body.value("message", ""),
            "Bad state: Another participant is already sharing the screen.");
  // X is not in the group and gets 403 even though the screen is taken, so permission is checked
  // before the sharing state.
  EXPECT_EQ(claim("X").status, 403);
  const GroupCallState now = calls();
  const GroupCallRoomState* held = now.roomsById.find(roomId);
  ASSERT_NE(held, nullptr);
  // The refused claims after M's did not displace the owner.
  EXPECT_EQ(held->screenShareOwnerFingerprint, std::optional<std::string>("M"));
}

}  // namespace
}  // namespace zt::app::testing
