#include <gtest/gtest.h>

#include "app/model/group_call/group_call_dtos.h"
#include "app/model/group_call/group_call_room.h"
#include "platform/json/mapping_error.h"

namespace zt::app {
namespace {

using platform::json::Json;
using platform::json::MappingError;

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

GroupCallRoomState fullRoom() {
  GroupCallRoomState room;
  room.roomId = "r1";
  room.groupId = "g1";
  room.groupName = "Team";
  room.coordinatorFingerprint = "fc";
  room.status = GroupCallRoomStatus::active;
  room.createdAt = 1000;
  room.joinedAt = 1001;
  room.endedAt = 5000;
  room.revision = 7;
  room.participants = {
      GroupCallParticipantState{.fingerprint = "fc",
                                .alias = "C",
                                .peerIp = "10.0.0.1",
                                .role = GroupCallParticipantRole::coordinator,
                                .joinStatus = GroupCallParticipantJoinStatus::joined,
                                .audioMuted = true,
                                .screenSharing = true,
                                .joinedAt = 1001,
                                .lastSeenAt = 1002,
                                .failureReason = std::nullopt},
      GroupCallParticipantState{.fingerprint = "fm",
                                .alias = "M",
                                .peerIp = std::nullopt,
                                .joinStatus = GroupCallParticipantJoinStatus::failed,
                                .failureReason = "join-timeout"}};
  room.peerLinks = {GroupCallPeerLinkState{.remoteFingerprint = "fm",
                                           .status = GroupCallPeerLinkStatus::answering,
                                           .hasRemoteAudio = true,
                                           .hasRemoteScreen = true,
                                           .revision = 3,
                                           .errorMessage = "ice-failed"}};
  room.screenShareOwnerFingerprint = "fc";
  room.localMuted = true;
  room.localScreenSharing = true;
  room.screenShareQuality = ScreenShareQuality::ultra;
  room.errorMessage = "interrupted";
  return room;
}

TEST(GroupCallRoomJson, EmptyObjectReadsAsTheDefaultRoom) {
  const GroupCallRoomState room = groupCallRoomFromJson(Json::object());
  EXPECT_EQ(room, GroupCallRoomState{});
  EXPECT_EQ(room.status, GroupCallRoomStatus::inviting);
  EXPECT_EQ(room.revision, 1);
  EXPECT_FALSE(room.joinedAt || room.endedAt || room.errorMessage ||
               room.screenShareOwnerFingerprint);
  EXPECT_EQ(room.screenShareQuality, ScreenShareQuality::clear);
  // A link counts its negotiations from 0, a room its revisions from 1.
  EXPECT_EQ(groupCallPeerLinkFromJson(Json::object()).revision, 0);
}

TEST(GroupCallRoomJson, WritesEveryKeyInOrderAndReadsBackEqual) {
  for (const GroupCallRoomState& room : {fullRoom(), GroupCallRoomState{.roomId = "bare"}}) {
    const Json json = toJson(room);
    EXPECT_EQ(keysOf(json),
              (std::vector<std::string>{"roomId", "groupId", "groupName", "coordinatorFingerprint",
                                        "status", "createdAt", "joinedAt", "endedAt", "revision",
                                        "participants", "peerLinks", "screenShareOwnerFingerprint",
                                        "localMuted", "localScreenSharing", "screenShareQuality",
                                        "errorMessage"}));
    EXPECT_EQ(groupCallRoomFromJson(Json::parse(json.dump())), room) << json.dump();
  }
  const Json bare = toJson(GroupCallRoomState{});
  for (const char* key : {"joinedAt", "endedAt", "screenShareOwnerFingerprint", "errorMessage"}) {
    EXPECT_TRUE(bare.at(key).is_null()) << key;
  }
  const Json full = toJson(fullRoom());
  EXPECT_EQ(full["status"], "active");
  EXPECT_EQ(full["screenShareQuality"], "ultra");
  EXPECT_EQ(keysOf(full["participants"][0]),
            (std::vector<std::string>{"fingerprint", "alias", "peerIp", "role", "joinStatus",
                                      "audioMuted", "screenSharing", "joinedAt", "lastSeenAt",
                                      "failureReason"}));
  EXPECT_EQ(full["participants"][0]["role"], "coordinator");
  EXPECT_EQ(keysOf(full["peerLinks"][0]),
            (std::vector<std::string>{"remoteFingerprint", "status", "hasRemoteAudio",
                                      "hasRemoteScreen", "revision", "errorMessage"}));
}

struct EnumCase {
  const char* key;
  Json value;
  std::string expected;  // the value name read back
};

TEST(GroupCallRoomJson, EnumValuesMatchExactNamesElseFallBack) {
  const std::vector<EnumCase> cases = {
      {"status", "ending", "ending"},
      {"status", "Active", "inviting"},
      {"status", 2, "inviting"},
      {"status", "failed", "failed"},
      {"role", "coordinator", "coordinator"},
      {"role", "COORDINATOR", "member"},
      {"joinStatus", "left", "left"},
      {"joinStatus", true, "invited"},
      {"linkStatus", "closed", "closed"},
      {"linkStatus", "open", "idle"},
      {"quality", "smooth", "smooth"},
      {"quality", 1, "clear"},
  };
  for (const EnumCase& c : cases) {
    std::string got;
    if (std::string(c.key) == "status") {
      got = groupCallRoomStatusName(groupCallRoomFromJson(Json{{"status", c.value}}).status);
    } else if (std::string(c.key) == "quality") {
      got = screenShareQualityName(
          groupCallRoomFromJson(Json{{"screenShareQuality", c.value}}).screenShareQuality);
    } else if (std::string(c.key) == "linkStatus") {
      got =
          groupCallPeerLinkStatusName(groupCallPeerLinkFromJson(Json{{"status", c.value}}).status);
    } else {
      const auto p = groupCallParticipantFromJson(Json{{c.key, c.value}});
      got = std::string(c.key) == "role" ? groupCallParticipantRoleName(p.role)
                                         : groupCallJoinStatusName(p.joinStatus);
    }
    EXPECT_EQ(got, c.expected) << c.key << "=" << c.value.dump();
  }
}

TEST(GroupCallRoomJson, ListEntriesThatAreNotObjectsAreSkipped) {
  const GroupCallRoomState room = groupCallRoomFromJson(Json::parse(
      R"({"participants":[1,"x",{"fingerprint":"f1"},null],"peerLinks":[[],{"remoteFingerprint":"f2"}]})"));
  ASSERT_EQ(room.participants.size(), 1u);
  EXPECT_EQ(room.participants[0], GroupCallParticipantState{.fingerprint = "f1"});
  ASSERT_EQ(room.peerLinks.size(), 1u);
  EXPECT_EQ(room.peerLinks[0].remoteFingerprint, "f2");
}

TEST(GroupCallRoomJson, AValueOfTheWrongTypeFailsTheRead) {
  const std::vector<std::string> bodies = {
      R"({"joinedAt":"5"})",
      R"({"localMuted":"false"})",
      R"({"createdAt":1.5})",
      R"({"revision":1e3})",
      R"({"roomId":7})",
      R"({"participants":{}})",
      R"({"participants":[{"alias":3}]})",
      R"({"peerLinks":[{"hasRemoteAudio":1}]})",
      R"([])",
  };
  for (const std::string& body : bodies) {
    EXPECT_THROW(groupCallRoomFromJson(Json::parse(body)), MappingError) << body;
  }
}

TEST(GroupCallRoomModel, LookupsAndCopyRules) {
  GroupCallRoomState room = fullRoom();
  room.participants.push_back(GroupCallParticipantState{.fingerprint = "fc", .alias = "second"});
  EXPECT_EQ(room.participantOf("fc")->alias, "C");
  EXPECT_EQ(room.participantOf("nobody"), nullptr);
  EXPECT_EQ(room.peerLinkOf("fm")->revision, 3);
  EXPECT_EQ(room.peerLinkOf("fc"), nullptr);

  // The clear flag wins over a value given in the same copy.
  const GroupCallRoomState cleared = room.copyWith(
      {.screenShareOwnerFingerprint = "fm", .clearScreenShareOwnerFingerprint = true});
  EXPECT_FALSE(cleared.screenShareOwnerFingerprint);
  // Absent fields keep their values; set times and errors cannot be unset.
  const GroupCallRoomState same = room.copyWith({});
  EXPECT_EQ(same, room);
  EXPECT_EQ(room.copyWith({.revision = 9}).joinedAt, 1001);

  const GroupCallParticipantState p = room.participants[1];
  EXPECT_FALSE(p.copyWith({.failureReason = "x", .clearFailureReason = true}).failureReason);
  EXPECT_EQ(p.copyWith({.joinedAt = 4}).failureReason, "join-timeout");
  const GroupCallPeerLinkState link = room.peerLinks[0];
  EXPECT_FALSE(link.copyWith({.clearErrorMessage = true}).errorMessage);
  EXPECT_EQ(link.copyWith({.status = GroupCallPeerLinkStatus::closed}).revision, 3);
}

TEST(GroupCallRoomModel, RoomMapKeepsPlacesAndActiveRoomNeedsAnEntry) {
  GroupCallRoomMap rooms;
  rooms = rooms.with(GroupCallRoomState{.roomId = "a"}).with(GroupCallRoomState{.roomId = "b"});
  rooms = rooms.with(GroupCallRoomState{.roomId = "a", .revision = 5});
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms.rooms()[0].roomId, "a");
  EXPECT_EQ(rooms.rooms()[0].revision, 5);
  GroupCallState state{.activeRoomId = "b", .roomsById = rooms};
  EXPECT_EQ(state.activeRoom()->roomId, "b");
  state.activeRoomId = "gone";
  EXPECT_EQ(state.activeRoom(), nullptr);
}

TEST(GroupCallDtos, EveryMessageWritesItsKeysInOrderAndReadsBack) {
  const GroupCallInviteDto invite{.requestId = "q",
                                  .senderFingerprint = "fc",
                                  .createdAt = 9,
                                  .snapshot = {.room = fullRoom()}};
  EXPECT_EQ(keysOf(toJson(invite)),
            (std::vector<std::string>{"requestId", "senderFingerprint", "createdAt", "snapshot"}));
  EXPECT_EQ(groupCallInviteDtoFromJson(toJson(invite)).snapshot.room, fullRoom());
  EXPECT_EQ(keysOf(toJson(invite)["snapshot"]), std::vector<std::string>{"room"});

  const GroupCallInviteAnswerDto answer{.requestId = "q",
                                        .roomId = "r",
                                        .groupId = "g",
                                        .senderFingerprint = "fm",
                                        .createdAt = 3,
                                        .accepted = false,
                                        .reason = "declined"};
  EXPECT_EQ(keysOf(toJson(answer)),
            (std::vector<std::string>{"requestId", "roomId", "groupId", "senderFingerprint",
                                      "createdAt", "accepted", "reason"}));
  const auto answerBack = groupCallInviteAnswerDtoFromJson(toJson(answer));
  EXPECT_EQ(answerBack.reason, "declined");
  EXPECT_EQ(answerBack.createdAt, 3);

  const GroupCallEndDto end{.requestId = "q",
                            .roomId = "r",
                            .groupId = "g",
                            .senderFingerprint = "fc",
                            .createdAt = 4,
                            .reason = std::nullopt};
  EXPECT_TRUE(toJson(end).at("reason").is_null());
  EXPECT_EQ(keysOf(toJson(end)).back(), "reason");

  GroupCallLeaveDto leave;
  leave.roomId = "r";
  leave.senderFingerprint = "fm";
  EXPECT_EQ(keysOf(toJson(leave)), (std::vector<std::string>{"requestId", "roomId", "groupId",
                                                             "senderFingerprint", "createdAt"}));
  EXPECT_EQ(groupCallLeaveDtoFromJson(toJson(leave)).senderFingerprint, "fm");

  GroupCallMediaOfferDto offer;
  offer.targetFingerprint = "ft";
  offer.revision = 2;
  offer.sdp = "v=0";
  offer.type = "offer";
  EXPECT_EQ(
      keysOf(toJson(offer)),
      (std::vector<std::string>{"requestId", "roomId", "groupId", "senderFingerprint",
                                "targetFingerprint", "createdAt", "revision", "sdp", "type"}));
  EXPECT_EQ(groupCallMediaOfferDtoFromJson(toJson(offer)).revision, 2);

  GroupCallMediaCandidateDto candidate;
  candidate.candidate = "candidate:1";
  candidate.sdpMLineIndex = 0;
  const Json candidateJson = toJson(candidate);
  EXPECT_EQ(keysOf(candidateJson).back(), "sdpMLineIndex");
  EXPECT_TRUE(candidateJson.at("sdpMid").is_null());
  EXPECT_EQ(groupCallMediaCandidateDtoFromJson(candidateJson).sdpMLineIndex, 0);
}

TEST(GroupCallDtos, MissingValuesTakeTheirDefaults) {
  const Json empty = Json::object();
  const auto invite = groupCallInviteDtoFromJson(empty);
  EXPECT_EQ(invite.snapshot.room, GroupCallRoomState{});
  EXPECT_EQ(invite.snapshot.room.groupId, "");
  EXPECT_EQ(groupCallRoomSyncDtoFromJson(Json{{"snapshot", nullptr}}).snapshot.room.revision, 1);
  EXPECT_EQ(groupCallRoomSyncDtoFromJson(Json::parse(R"({"snapshot":{}})")).snapshot.room,
            GroupCallRoomState{});
  const auto answer = groupCallInviteAnswerDtoFromJson(empty);
  EXPECT_FALSE(answer.accepted);
  EXPECT_FALSE(answer.reason);
  EXPECT_EQ(groupCallMediaOfferDtoFromJson(empty).type, "offer");
  EXPECT_EQ(groupCallMediaAnswerDtoFromJson(Json{{"type", nullptr}}).type, "answer");
  EXPECT_EQ(groupCallMediaAnswerDtoFromJson(Json{{"type", "pranswer"}}).type, "pranswer");
  const auto candidate = groupCallMediaCandidateDtoFromJson(Json{{"sdpMLineIndex", 1.9}});
  EXPECT_EQ(candidate.sdpMLineIndex, 1);
  EXPECT_FALSE(groupCallMediaCandidateDtoFromJson(empty).sdpMLineIndex);
  EXPECT_EQ(groupCallEndDtoFromJson(empty).createdAt, 0);
}

TEST(GroupCallDtos, ValuesOfTheWrongTypeFailTheRead) {
  using Read = std::function<void(const Json&)>;
  const std::vector<std::pair<std::string, Read>> cases = {
      {R"({"snapshot":[]})", [](const Json& j) { groupCallInviteDtoFromJson(j); }},
      {R"({"snapshot":{"room":[]}})", [](const Json& j) { groupCallRoomSyncDtoFromJson(j); }},
      {R"({"snapshot":{"room":{"joinedAt":"1"}}})",
       [](const Json& j) { groupCallInviteDtoFromJson(j); }},
      {R"({"createdAt":"1"})", [](const Json& j) { groupCallLeaveDtoFromJson(j); }},
      {R"({"senderFingerprint":5})", [](const Json& j) { groupCallEndDtoFromJson(j); }},
      {R"({"accepted":"yes"})", [](const Json& j) { groupCallInviteAnswerDtoFromJson(j); }},
      {R"({"revision":1.5})", [](const Json& j) { groupCallMediaOfferDtoFromJson(j); }},
      {R"({"sdpMLineIndex":"0"})", [](const Json& j) { groupCallMediaCandidateDtoFromJson(j); }},
      {R"({"sdpMid":0})", [](const Json& j) { groupCallMediaCandidateDtoFromJson(j); }},
      {R"([])", [](const Json& j) { groupCallScreenClaimDtoFromJson(j); }},
      {R"("text")", [](const Json& j) { groupCallScreenReleaseDtoFromJson(j); }},
  };
  for (const auto& [body, read] : cases) {
    EXPECT_THROW(read(Json::parse(body)), MappingError) << body;
  }
}

}  // namespace
}  // namespace zt::app
