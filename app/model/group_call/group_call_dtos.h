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

platform::json::Json toJson(const GroupCallRoomSnapshotDto& dto);
platform::json::Json toJson(const GroupCallInviteDto& dto);
platform::json::Json toJson(const GroupCallInviteAnswerDto& dto);
platform::json::Json toJson(const GroupCallRoomSyncDto& dto);
platform::json::Json toJson(const GroupCallRoomMessageDto& dto);
platform::json::Json toJson(const GroupCallEndDto& dto);
platform::json::Json toJson(const GroupCallMediaDescriptionDto& dto);
platform::json::Json toJson(const GroupCallMediaCandidateDto& dto);

GroupCallRoomSnapshotDto groupCallRoomSnapshotDtoFromJson(const platform::json::Json& json);
GroupCallInviteDto groupCallInviteDtoFromJson(const platform::json::Json& json);
GroupCallInviteAnswerDto groupCallInviteAnswerDtoFromJson(const platform::json::Json& json);
GroupCallRoomSyncDto groupCallRoomSyncDtoFromJson(const platform::json::Json& json);
GroupCallLeaveDto groupCallLeaveDtoFromJson(const platform::json::Json& json);
GroupCallScreenClaimDto groupCallScreenClaimDtoFromJson(const platform::json::Json& json);
GroupCallScreenReleaseDto groupCallScreenReleaseDtoFromJson(const platform::json::Json& json);
GroupCallEndDto groupCallEndDtoFromJson(const platform::json::Json& json);
GroupCallMediaOfferDto groupCallMediaOfferDtoFromJson(const platform::json::Json& json);
GroupCallMediaAnswerDto groupCallMediaAnswerDtoFromJson(const platform::json::Json& json);
GroupCallMediaCandidateDto groupCallMediaCandidateDtoFromJson(const platform::json::Json& json);

}  // namespace zt::app
