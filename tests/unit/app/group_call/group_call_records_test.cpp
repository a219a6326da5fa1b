/*
 * Checks how group call rooms and their messages turn into JSON and back, and how the in-memory
 * room model copies and finds its entries. Most tests build a value, write it with toJson, compare
 * its keys through keysOf or its full text, and read it back with fromJson. Reading treats odd
 * input in two ways that the tests keep apart: an unknown enum value or a stray list entry is
 * passed over, while a value of the wrong JSON type elsewhere raises MappingError. Key order
 * counts as part of the format, so moving a field in a writer fails here even though the data is
 * the same. The tests share no state.
 */
#include <gtest/gtest.h>

#include "app/model/group_call/group_call_dtos.h"
#include "app/model/group_call/group_call_room.h"
#include "platform/json/mapper.h"
#include "platform/json/mapping_error.h"

namespace zt::app {
namespace {

using platform::json::Json;
using platform::json::MappingError;

// Collects keys in iteration order, so a comparison catches a moved key as well as a lost or extra
// one. The expected lists are not alphabetical ("roomId" comes before "groupId"), so Json has to
// keep insertion order for them to match.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Gives the room's own fields values that differ from their defaults, for example revision 7
// instead of 1 and quality ultra instead of clear. A field dropped while writing or reading then
// comes back as its default and breaks the equality check.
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
  // The pair covers both states of the optional fields: the first has a peerIp and no
  // failureReason, the second the reverse. The second also leaves role, flags and times unset, so
  // defaults inside a list take part in the round trip.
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
  // Revision 3 differs from the room's 7 and from a link's default 0, so mixing up the two
  // counters would show.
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
  const GroupCallRoomState room = platform::json::fromJson<GroupCallRoomState>(Json::object());
  // This comparison alone would still hold if a default changed, since both sides would change
  // together. The checks after it pin the actual values.
  EXPECT_EQ(room, GroupCallRoomState{});
  EXPECT_EQ(room.status, GroupCallRoomStatus::inviting);
  EXPECT_EQ(room.revision, 1);
  // Each optional is tested for presence, not content, so a stored 0 or an empty text would fail
  // here too.
  EXPECT_FALSE(room.joinedAt || room.endedAt || room.errorMessage ||
               room.screenShareOwnerFingerprint);
  EXPECT_EQ(room.screenShareQuality, ScreenShareQuality::clear);
  // A link counts its negotiations from 0, a room its revisions from 1.
  EXPECT_EQ(platform::json::fromJson<GroupCallPeerLinkState>(Json::object()).revision, 0);
}

TEST(GroupCallRoomJson, WritesEveryKeyInOrderAndReadsBackEqual) {
  // The bare room goes through the same checks as the full one, which proves that unset fields
  // still get their keys.
  for (const GroupCallRoomState& room : {fullRoom(), GroupCallRoomState{.roomId = "bare"}}) {
    const Json json = platform::json::toJson(room);
    EXPECT_EQ(keysOf(json),
              (std::vector<std::string>{"roomId", "groupId", "groupName", "coordinatorFingerprint",
                                        "status", "createdAt", "joinedAt", "endedAt", "revision",
                                        "participants", "peerLinks", "screenShareOwnerFingerprint",
                                        "localMuted", "localScreenSharing", "screenShareQuality",
                                        "errorMessage"}));
    // Goes through text rather than handing the Json value straight back, so the read sees the
    // number kinds and nulls that the parser makes from the written bytes.
    EXPECT_EQ(platform::json::fromJson<GroupCallRoomState>(Json::parse(json.dump())), room)
        << json.dump();
  }
  const Json bare = platform::json::toJson(GroupCallRoomState{});
  for (const char* key : {"joinedAt", "endedAt", "screenShareOwnerFingerprint", "errorMessage"}) {
    // at() throws for an absent key, so this tells a written null from a key that was left out.
    EXPECT_TRUE(bare.at(key).is_null()) << key;
  }
  const Json full = platform::json::toJson(fullRoom());
  // Enums are written as their names, not as numbers, so reordering the enumerators leaves the
  // format alone while renaming one changes it.
  EXPECT_EQ(full["status"], "active");
  EXPECT_EQ(full["screenShareQuality"], "ultra");
  // This participant has no failureReason, yet the key is expected: nested records write their
  // unset optionals as well.
  EXPECT_EQ(keysOf(full["participants"][0]),
            (std::vector<std::string>{"fingerprint", "alias", "peerIp", "role", "joinStatus",
                                      "audioMuted", "screenSharing", "joinedAt", "lastSeenAt",
                                      "failureReason"}));
  EXPECT_EQ(full["participants"][0]["role"], "coordinator");
  EXPECT_EQ(keysOf(full["peerLinks"][0]),
            (std::vector<std::string>{"remoteFingerprint", "status", "hasRemoteAudio",
                                      "hasRemoteScreen", "revision", "errorMessage"}));
}

// One row of the enum table: which field to read, what to feed it, and the name that should
// result. The key picks a branch in the loop and is not in every case the JSON key: "linkStatus"
// stands for "status" in a peer link and "quality" for "screenShareQuality" in a room.
struct EnumCase {
  const char* key;
  // Held as Json so that numbers and booleans can be tried as well as text.
  Json value;
  std::string expected;  // the value name read back
};

// Names match by exact case: "ending" reads as ending, but "Active" gives the default inviting. A
// number or boolean also gives the default instead of MappingError, which sets enum fields apart
// from the other fields, where a wrong type fails the whole read.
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
    // The key is a const char*, so it is wrapped in std::string to compare the text and not the
    // pointers.
    if (std::string(c.key) == "status") {
      got = groupCallRoomStatusName(
          platform::json::fromJson<GroupCallRoomState>(Json{{"status", c.value}}).status);
    } else if (std::string(c.key) == "quality") {
      got = screenShareQualityName(
          platform::json::fromJson<GroupCallRoomState>(Json{{"screenShareQuality", c.value}})
              .screenShareQuality);
    } else if (std::string(c.key) == "linkStatus") {
      got = groupCallPeerLinkStatusName(
          platform::json::fromJson<GroupCallPeerLinkState>(Json{{"status", c.value}}).status);
    } else {
      // For "role" and "joinStatus" the table key is the JSON key itself, so one read serves both
      // and the key then selects which field to name.
      const auto p = platform::json::fromJson<GroupCallParticipantState>(Json{{c.key, c.value}});
      got = std::string(c.key) == "role" ? groupCallParticipantRoleName(p.role)
                                         : groupCallJoinStatusName(p.joinStatus);
    }
    // The dumped value keeps quotes around text, so a failure on "Active" can be told from one on
    // 2.
    EXPECT_EQ(got, c.expected) << c.key << "=" << c.value.dump();
  }
}

// An entry that is not an object is dropped without an error, and the valid ones around it
// survive: four participants become one, two links become one. An empty array counts as a
// non-object too. This leniency covers the entries, not the list itself, which has to be an array.
TEST(GroupCallRoomJson, ListEntriesThatAreNotObjectsAreSkipped) {
  const GroupCallRoomState room = platform::json::fromJson<GroupCallRoomState>(Json::parse(
      R"({"participants":[1,"x",{"fingerprint":"f1"},null],"peerLinks":[[],{"remoteFingerprint":"f2"}]})"));
  // ASSERT stops the test before element 0 of an empty list is touched.
  ASSERT_EQ(room.participants.size(), 1u);
  // Comparing the whole participant shows that the keys the entry lacks took their defaults.
  EXPECT_EQ(room.participants[0], GroupCallParticipantState{.fingerprint = "f1"});
  ASSERT_EQ(room.peerLinks.size(), 1u);
  EXPECT_EQ(room.peerLinks[0].remoteFingerprint, "f2");
}

// Holds one fault per body. Integers are judged by how the number is written, not by its value:
// 1e3 equals 1000 but parses as floating point and is refused just like 1.5. Inside a list, an
// object with a bad field such as "alias":3 fails the entire room, although a bare 3 in its place
// would be skipped.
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
    // A body with broken syntax would raise the parser's own exception, which does not satisfy
    // this check, so each body has to be valid JSON that fails in the mapping.
    EXPECT_THROW(platform::json::fromJson<GroupCallRoomState>(Json::parse(body)), MappingError)
        << body;
  }
}

TEST(GroupCallRoomModel, LookupsAndCopyRules) {
  GroupCallRoomState room = fullRoom();
  // Adds a second entry with the coordinator's fingerprint. The model does not prevent duplicates,
  // and participantOf returns the first match, hence alias "C" and not "second". Appending keeps
  // "fm" at index 1 for the checks further down.
  room.participants.push_back(GroupCallParticipantState{.fingerprint = "fc", .alias = "second"});
  EXPECT_EQ(room.participantOf("fc")->alias, "C");
  // A lookup that finds nothing returns a null pointer, so callers have to test the result before
  // using it.
  EXPECT_EQ(room.participantOf("nobody"), nullptr);
  EXPECT_EQ(room.peerLinkOf("fm")->revision, 3);
  // Links are found by the remote side's fingerprint; "fc" is a participant but has no link entry.
  EXPECT_EQ(room.peerLinkOf("fc"), nullptr);

  // The clear flag wins over a value given in the same copy.
  const GroupCallRoomState cleared = room.copyWith(
      {.screenShareOwnerFingerprint = "fm", .clearScreenShareOwnerFingerprint = true});
  EXPECT_FALSE(cleared.screenShareOwnerFingerprint);
  // Absent fields keep their values; set times and errors cannot be unset.
  const GroupCallRoomState same = room.copyWith({});
  // An empty copy equals its source, revision included: copyWith does not advance the counter, so
  // a caller that wants a new revision passes it.
  EXPECT_EQ(same, room);
  EXPECT_EQ(room.copyWith({.revision = 9}).joinedAt, 1001);

  // This is "fm", the participant whose failureReason is set, so clearing it has a visible effect.
  const GroupCallParticipantState p = room.participants[1];
  EXPECT_FALSE(p.copyWith({.failureReason = "x", .clearFailureReason = true}).failureReason);
  // Giving a new join time leaves the old failure text in place; a caller has to clear it
  // explicitly.
  EXPECT_EQ(p.copyWith({.joinedAt = 4}).failureReason, "join-timeout");
  const GroupCallPeerLinkState link = room.peerLinks[0];
  // The flag is enough without a value beside it.
  EXPECT_FALSE(link.copyWith({.clearErrorMessage = true}).errorMessage);
  // Closing a link does not touch its negotiation count.
  EXPECT_EQ(link.copyWith({.status = GroupCallPeerLinkStatus::closed}).revision, 3);
}

TEST(GroupCallRoomModel, RoomMapKeepsPlacesAndActiveRoomNeedsAnEntry) {
  GroupCallRoomMap rooms;
  // with() returns the resulting map, so calls can be chained and the result is assigned back.
  rooms = rooms.with(GroupCallRoomState{.roomId = "a"}).with(GroupCallRoomState{.roomId = "b"});
  // An id already present is replaced where it stands. Room "a" stays at index 0 with revision 5
  // and the size stays 2, so a list drawn from rooms() does not jump when a room is updated.
  rooms = rooms.with(GroupCallRoomState{.roomId = "a", .revision = 5});
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms.rooms()[0].roomId, "a");
  EXPECT_EQ(rooms.rooms()[0].revision, 5);
  GroupCallState state{.activeRoomId = "b", .roomsById = rooms};
  EXPECT_EQ(state.activeRoom()->roomId, "b");
  // The active id is just a key and may outlive its entry. activeRoom() then gives null, so a set
  // activeRoomId does not guarantee a room.
  state.activeRoomId = "gone";
  EXPECT_EQ(state.activeRoom(), nullptr);
}

TEST(GroupCallDtos, EveryMessageWritesItsKeysInOrderAndReadsBack) {
  // An invitation carries a whole room. The group and room ids sit inside the snapshot and not
  // beside requestId, unlike in the answer, leave and end messages below.
  const GroupCallInviteDto invite{.requestId = "q",
                                  .senderFingerprint = "fc",
                                  .createdAt = 9,
                                  .snapshot = {.room = fullRoom()}};
  EXPECT_EQ(keysOf(platform::json::toJson(invite)),
            (std::vector<std::string>{"requestId", "senderFingerprint", "createdAt", "snapshot"}));
  EXPECT_EQ(
      platform::json::fromJson<GroupCallInviteDto>(platform::json::toJson(invite)).snapshot.room,
      fullRoom());
  // The room is wrapped in an object with the single key "room", so a reader has to descend two
  // levels from the message.
  EXPECT_EQ(keysOf(platform::json::toJson(invite)["snapshot"]), std::vector<std::string>{"room"});

  // Uses a refusal, so that both the flag and its reason have something to carry.
  const GroupCallInviteAnswerDto answer{.requestId = "q",
                                        .roomId = "r",
                                        .groupId = "g",
                                        .senderFingerprint = "fm",
                                        .createdAt = 3,
                                        .accepted = false,
                                        .reason = "declined"};
  EXPECT_EQ(keysOf(platform::json::toJson(answer)),
            (std::vector<std::string>{"requestId", "roomId", "groupId", "senderFingerprint",
                                      "createdAt", "accepted", "reason"}));
  const auto answerBack =
      platform::json::fromJson<GroupCallInviteAnswerDto>(platform::json::toJson(answer));
  EXPECT_EQ(answerBack.reason, "declined");
  EXPECT_EQ(answerBack.createdAt, 3);

  const GroupCallEndDto end{.requestId = "q",
                            .roomId = "r",
                            .groupId = "g",
                            .senderFingerprint = "fc",
                            .createdAt = 4,
                            .reason = std::nullopt};
  // A call ended without a reason still writes the key, as null and in last place, so the set of
  // keys does not depend on the values.
  EXPECT_TRUE(platform::json::toJson(end).at("reason").is_null());
  EXPECT_EQ(keysOf(platform::json::toJson(end)).back(), "reason");

  GroupCallLeaveDto leave;
  leave.roomId = "r";
  leave.senderFingerprint = "fm";
  // Two of these keys, requestId and groupId, were not set above and are written all the same. A
  // leave message has no reason key, which is its difference from an end message.
  EXPECT_EQ(keysOf(platform::json::toJson(leave)),
            (std::vector<std::string>{"requestId", "roomId", "groupId", "senderFingerprint",
                                      "createdAt"}));
  EXPECT_EQ(
      platform::json::fromJson<GroupCallLeaveDto>(platform::json::toJson(leave)).senderFingerprint,
      "fm");

  // Media messages add targetFingerprint, placed between the sender and createdAt, because an
  // offer is meant for one participant.
  GroupCallMediaOfferDto offer;
  offer.targetFingerprint = "ft";
  offer.revision = 2;
  offer.sdp = "v=0";
  offer.type = "offer";
  EXPECT_EQ(
      keysOf(platform::json::toJson(offer)),
      (std::vector<std::string>{"requestId", "roomId", "groupId", "senderFingerprint",
                                "targetFingerprint", "createdAt", "revision", "sdp", "type"}));
  EXPECT_EQ(
      platform::json::fromJson<GroupCallMediaOfferDto>(platform::json::toJson(offer)).revision, 2);

  GroupCallMediaCandidateDto candidate;
  candidate.candidate = "candidate:1";
  // Index 0 is a real value and has to stay distinct from "not given". A writer or reader that
  // tested it for truth would turn it into null and fail the last check of this test.
  candidate.sdpMLineIndex = 0;
  const Json candidateJson = platform::json::toJson(candidate);
  EXPECT_EQ(keysOf(candidateJson).back(), "sdpMLineIndex");
  EXPECT_TRUE(candidateJson.at("sdpMid").is_null());
  EXPECT_EQ(platform::json::fromJson<GroupCallMediaCandidateDto>(candidateJson).sdpMLineIndex, 0);
}

// The bytes a peer reads, for the bodies whose shapes differ.
TEST(GroupCallDtos, BodiesAreWrittenByteForByte) {
  using platform::json::toJson;
  // Leaves groupId and senderFingerprint unset: plain text fields are written as "", whereas unset
  // optionals are written as null.
  GroupCallScreenClaimDto claim;
  claim.requestId = "q";
  claim.roomId = "r";
  claim.createdAt = 2;
  GroupCallMediaAnswerDto answer;
  answer.roomId = "r";
  answer.targetFingerprint = "t";
  answer.revision = 4;
  answer.sdp = "v=0";
  answer.type = "answer";
  GroupCallMediaCandidateDto candidate;
  candidate.candidate = "c";
  candidate.sdpMid = "1";
  candidate.sdpMLineIndex = 2;
  // The room's joinedAt is optional and its createdAt is not, so leaving endedAt and createdAt
  // unset gives null for the first and 0 for the second. The participant's joinedAt is a plain
  // number and is written as 0.
  GroupCallRoomState room{.roomId = "r", .status = GroupCallRoomStatus::ended, .joinedAt = 5};
  room.participants = {
      GroupCallParticipantState{.fingerprint = "f",
                                .peerIp = "10.0.0.1",
                                .role = GroupCallParticipantRole::coordinator,
                                .joinStatus = GroupCallParticipantJoinStatus::left}};
  room.peerLinks = {GroupCallPeerLinkState{
      .remoteFingerprint = "f", .status = GroupCallPeerLinkStatus::connected, .errorMessage = "e"}};
  room.screenShareQuality = ScreenShareQuality::smooth;
  // Pairs each written value with its literal text. Unlike a round trip, this catches a writer and
  // a reader that change together, for instance when both rename a key, which would still agree
  // with each other but not with another device.
  const std::pair<Json, const char*> cases[] = {
      {toJson(GroupCallInviteAnswerDto{.requestId = "q",
                                       .roomId = "r",
                                       .groupId = "g",
                                       .senderFingerprint = "f",
                                       .createdAt = 3,
                                       .accepted = true}),
       R"({"requestId":"q","roomId":"r","groupId":"g","senderFingerprint":"f","createdAt":3,"accepted":true,"reason":null})"},
      {toJson(claim),
       R"({"requestId":"q","roomId":"r","groupId":"","senderFingerprint":"","createdAt":2})"},
      {toJson(answer),
       R"({"requestId":"","roomId":"r","groupId":"","senderFingerprint":"","targetFingerprint":"t","createdAt":0,"revision":4,"sdp":"v=0","type":"answer"})"},
      {toJson(candidate),
       R"({"requestId":"","roomId":"","groupId":"","senderFingerprint":"","targetFingerprint":"","createdAt":0,"revision":0,"candidate":"c","sdpMid":"1","sdpMLineIndex":2})"},
      {toJson(GroupCallRoomSyncDto{
           .requestId = "q", .senderFingerprint = "f", .createdAt = 1, .snapshot = {room}}),
       R"({"requestId":"q","senderFingerprint":"f","createdAt":1,"snapshot":{"room":{"roomId":"r","groupId":"","groupName":"","coordinatorFingerprint":"","status":"ended","createdAt":0,"joinedAt":5,"endedAt":null,"revision":1,"participants":[{"fingerprint":"f","alias":"","peerIp":"10.0.0.1","role":"coordinator","joinStatus":"left","audioMuted":false,"screenSharing":false,"joinedAt":0,"lastSeenAt":0,"failureReason":null}],"peerLinks":[{"remoteFingerprint":"f","status":"connected","hasRemoteAudio":false,"hasRemoteScreen":false,"revision":0,"errorMessage":"e"}],"screenShareOwnerFingerprint":null,"localMuted":false,"localScreenSharing":false,"screenShareQuality":"smooth","errorMessage":null}}})"},
  };
  // dump() without arguments adds no spaces or line breaks, which the literals rely on.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written.dump(), expected);
}

TEST(GroupCallDtos, MissingValuesTakeTheirDefaults) {
  const Json empty = Json::object();
  // With no snapshot at all the read still succeeds and yields a default room, whose group id is
  // empty. Code that receives an invitation therefore has to look the group up and cannot take its
  // presence for granted.
  const auto invite = platform::json::fromJson<GroupCallInviteDto>(empty);
  EXPECT_EQ(invite.snapshot.room, GroupCallRoomState{});
  EXPECT_EQ(invite.snapshot.room.groupId, "");
  // A null snapshot counts as a missing one, and the room inside starts at revision 1. A snapshot
  // of another wrong kind, such as an array, is refused in the next test.
  EXPECT_EQ(platform::json::fromJson<GroupCallRoomSyncDto>(Json{{"snapshot", nullptr}})
                .snapshot.room.revision,
            1);
  EXPECT_EQ(platform::json::fromJson<GroupCallRoomSyncDto>(Json::parse(R"({"snapshot":{}})"))
                .snapshot.room,
            GroupCallRoomState{});
  const auto answer = platform::json::fromJson<GroupCallInviteAnswerDto>(empty);
  EXPECT_FALSE(answer.accepted);
  EXPECT_FALSE(answer.reason);
  // The default type depends on the message: "offer" here, "answer" for the media answer, also
  // when the key holds null.
  EXPECT_EQ(platform::json::fromJson<GroupCallMediaOfferDto>(empty).type, "offer");
  EXPECT_EQ(platform::json::fromJson<GroupCallMediaAnswerDto>(Json{{"type", nullptr}}).type,
            "answer");
  // The type is kept as free text and not matched against a list, so a value other than the
  // default passes through unchanged.
  EXPECT_EQ(platform::json::fromJson<GroupCallMediaAnswerDto>(Json{{"type", "pranswer"}}).type,
            "pranswer");
  // This field drops the fraction, so 1.9 becomes 1, while revision refuses 1.5 outright in the
  // next test. Sharing one integer reader between the two would change one of them.
  const auto candidate =
      platform::json::fromJson<GroupCallMediaCandidateDto>(Json{{"sdpMLineIndex", 1.9}});
  EXPECT_EQ(candidate.sdpMLineIndex, 1);
  // Absent means no index, not index 0.
  EXPECT_FALSE(platform::json::fromJson<GroupCallMediaCandidateDto>(empty).sdpMLineIndex);
  EXPECT_EQ(platform::json::fromJson<GroupCallEndDto>(empty).createdAt, 0);
}

TEST(GroupCallDtos, ValuesOfTheWrongTypeFailTheRead) {
  using Read = std::function<void(const Json&)>;
  // Each row brings its own reader because the target type differs from row to row; the lambdas
  // discard the result since the read is expected to throw. The bad values sit at different
  // depths, down to joinedAt inside room inside snapshot, and surface as the same MappingError.
  // Numbers are not turned into text either: "sdpMid":0 fails.
  const std::vector<std::pair<std::string, Read>> cases = {
      {R"({"snapshot":[]})",
       [](const Json& j) { platform::json::fromJson<GroupCallInviteDto>(j); }},
      {R"({"snapshot":{"room":[]}})",
       [](const Json& j) { platform::json::fromJson<GroupCallRoomSyncDto>(j); }},
      {R"({"snapshot":{"room":{"joinedAt":"1"}}})",
       [](const Json& j) { platform::json::fromJson<GroupCallInviteDto>(j); }},
      {R"({"createdAt":"1"})",
       [](const Json& j) { platform::json::fromJson<GroupCallLeaveDto>(j); }},
      {R"({"senderFingerprint":5})",
       [](const Json& j) { platform::json::fromJson<GroupCallEndDto>(j); }},
      {R"({"accepted":"yes"})",
       [](const Json& j) { platform::json::fromJson<GroupCallInviteAnswerDto>(j); }},
      {R"({"revision":1.5})",
       [](const Json& j) { platform::json::fromJson<GroupCallMediaOfferDto>(j); }},
      {R"({"sdpMLineIndex":"0"})",
       [](const Json& j) { platform::json::fromJson<GroupCallMediaCandidateDto>(j); }},
      {R"({"sdpMid":0})",
       [](const Json& j) { platform::json::fromJson<GroupCallMediaCandidateDto>(j); }},
      {R"([])", [](const Json& j) { platform::json::fromJson<GroupCallScreenClaimDto>(j); }},
      {R"("text")", [](const Json& j) { platform::json::fromJson<GroupCallScreenReleaseDto>(j); }},
  };
  for (const auto& [body, read] : cases) {
    // The parse sits inside the check as well, with the body printed to show which row failed.
    EXPECT_THROW(read(Json::parse(body)), MappingError) << body;
  }
}

}  // namespace
}  // namespace zt::app
