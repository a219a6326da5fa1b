#pragma once
// The bodies of the ten group-call routes. Every message carries requestId (not used by the
// receiver), senderFingerprint and createdAt (the sender's clock). A writer writes every key,
// nulls included; a reader gives a missing or null key its default, and a value of another JSON
// type (or a body that is not an object) fails the read with platform::json::MappingError.

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/group_call/group_call_room.h"
#include "platform/json/codec.h"
#include "platform/json/read_rules.h"

namespace zt::app {

// The coordinator's room at the time of sending; a missing snapshot reads as an empty room.
struct GroupCallRoomSnapshotDto {
  GroupCallRoomState room{};
};

struct GroupCallInviteDto {
  std::string requestId{};
  std::string senderFingerprint{};
  std::int64_t createdAt = 0;
  GroupCallRoomSnapshotDto snapshot{};
};

struct GroupCallInviteAnswerDto {
  std::string requestId{};
  std::string roomId{};
  std::string groupId{};
  std::string senderFingerprint{};
  std::int64_t createdAt = 0;
  bool accepted = false;
  std::optional<std::string> reason{};  // "declined" when refused
};

struct GroupCallRoomSyncDto {
  std::string requestId{};
  std::string senderFingerprint{};
  std::int64_t createdAt = 0;
  GroupCallRoomSnapshotDto snapshot{};
};

// The three messages that name only the room: leave, screen claim, screen release.
struct GroupCallRoomMessageDto {
  std::string requestId{};
  std::string roomId{};
  std::string groupId{};
  std::string senderFingerprint{};
  std::int64_t createdAt = 0;
};
struct GroupCallLeaveDto : GroupCallRoomMessageDto {};
struct GroupCallScreenClaimDto : GroupCallRoomMessageDto {};
struct GroupCallScreenReleaseDto : GroupCallRoomMessageDto {};

struct GroupCallEndDto {
  std::string requestId{};
  std::string roomId{};
  std::string groupId{};
  std::string senderFingerprint{};
  std::int64_t createdAt = 0;
  std::optional<std::string> reason{};
};

// A media offer or answer; type defaults to "offer" or "answer" by route.
struct GroupCallMediaDescriptionDto {
  std::string requestId{};
  std::string roomId{};
  std::string groupId{};
  std::string senderFingerprint{};
  std::string targetFingerprint{};
  std::int64_t createdAt = 0;
  std::int64_t revision = 0;
  std::string sdp{};
  std::string type{};
};
struct GroupCallMediaOfferDto : GroupCallMediaDescriptionDto {};
struct GroupCallMediaAnswerDto : GroupCallMediaDescriptionDto {};

struct GroupCallMediaCandidateDto {
  std::string requestId{};
  std::string roomId{};
  std::string groupId{};
  std::string senderFingerprint{};
  std::string targetFingerprint{};
  std::int64_t createdAt = 0;
  std::int64_t revision = 0;
  std::string candidate{};
  std::optional<std::string> sdpMid{};
  std::optional<int> sdpMLineIndex{};  // any JSON number, truncated
};

ZT_JSON_RECORD(GroupCallRoomSnapshotDto, (room))
ZT_JSON_READ_RULES(GroupCallRoomSnapshotDto, kGroupCallReadRules)
ZT_JSON_RECORD(GroupCallInviteDto, (requestId, senderFingerprint, createdAt, snapshot))
ZT_JSON_READ_RULES(GroupCallInviteDto, kGroupCallReadRules)
ZT_JSON_RECORD(GroupCallInviteAnswerDto,
               (requestId, roomId, groupId, senderFingerprint, createdAt, accepted, reason))
ZT_JSON_READ_RULES(GroupCallInviteAnswerDto, kGroupCallReadRules)
ZT_JSON_RECORD(GroupCallRoomSyncDto, (requestId, senderFingerprint, createdAt, snapshot))
ZT_JSON_READ_RULES(GroupCallRoomSyncDto, kGroupCallReadRules)
ZT_JSON_RECORD(GroupCallRoomMessageDto, (requestId, roomId, groupId, senderFingerprint, createdAt))
ZT_JSON_READ_RULES(GroupCallRoomMessageDto, kGroupCallReadRules)
ZT_JSON_RECORD_EXTENDING(GroupCallLeaveDto, GroupCallRoomMessageDto)
ZT_JSON_RECORD_EXTENDING(GroupCallScreenClaimDto, GroupCallRoomMessageDto)
ZT_JSON_RECORD_EXTENDING(GroupCallScreenReleaseDto, GroupCallRoomMessageDto)
ZT_JSON_RECORD(GroupCallEndDto, (requestId, roomId, groupId, senderFingerprint, createdAt, reason))
ZT_JSON_READ_RULES(GroupCallEndDto, kGroupCallReadRules)
ZT_JSON_RECORD(GroupCallMediaDescriptionDto, (requestId, roomId, groupId, senderFingerprint,
                                              targetFingerprint, createdAt, revision, sdp, type))
ZT_JSON_READ_RULES(GroupCallMediaDescriptionDto, kGroupCallReadRules)
ZT_JSON_RECORD_EXTENDING(GroupCallMediaOfferDto, GroupCallMediaDescriptionDto)
ZT_JSON_READ_START(GroupCallMediaOfferDto)
ZT_JSON_RECORD_EXTENDING(GroupCallMediaAnswerDto, GroupCallMediaDescriptionDto)
ZT_JSON_READ_START(GroupCallMediaAnswerDto)
ZT_JSON_RECORD(GroupCallMediaCandidateDto,
               (requestId, roomId, groupId, senderFingerprint, targetFingerprint, createdAt,
                revision, candidate, sdpMid, sdpMLineIndex))
// Outside int the value is no media line index at all.
ZT_JSON_READ_RULES(GroupCallMediaCandidateDto, .failOnWrongType = true, .everyFieldDefaulted = true,
                   .truncated = {{.field = "sdpMLineIndex"}})

}  // namespace zt::app
