#include "app/model/group_call/group_call_dtos.h"

#include <cmath>
#include <limits>

#include "app/model/chat/chat_json_reader.h"

namespace zt::app {

using platform::json::Json;

namespace {

Json orNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

std::string text(const chat_json::Reader& r, std::string_view key) {
  return r.optionalText(key).value_or("");
}

// A nested object; missing or null reads as the empty object.
const Json& objectOf(const chat_json::Reader& r, std::string_view key) {
  static const Json kEmpty = Json::object();
  const Json* value = r.find(key);
  if (value == nullptr) return kEmpty;
  if (!value->is_object()) r.fail(key, "expected an object or null");
  return *value;
}

GroupCallRoomSnapshotDto snapshotOf(const chat_json::Reader& r) {
  try {
    return groupCallRoomSnapshotDtoFromJson(objectOf(r, "snapshot"));
  } catch (platform::json::MappingError& e) {
    e.prependKey("snapshot");
    throw;
  }
}

void writeRoomMessage(Json& object, const GroupCallRoomMessageDto& dto) {
  object["requestId"] = dto.requestId;
  object["roomId"] = dto.roomId;
  object["groupId"] = dto.groupId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["createdAt"] = dto.createdAt;
}

GroupCallRoomMessageDto roomMessageOf(const Json& json, std::string_view typeName) {
  const chat_json::Reader r(json, typeName);
  return GroupCallRoomMessageDto{.requestId = text(r, "requestId"),
                                 .roomId = text(r, "roomId"),
                                 .groupId = text(r, "groupId"),
                                 .senderFingerprint = text(r, "senderFingerprint"),
                                 .createdAt = r.optionalInteger("createdAt").value_or(0)};
}

GroupCallMediaDescriptionDto descriptionOf(const Json& json, std::string_view typeName,
                                           const char* defaultType) {
  const chat_json::Reader r(json, typeName);
  return GroupCallMediaDescriptionDto{.requestId = text(r, "requestId"),
                                      .roomId = text(r, "roomId"),
                                      .groupId = text(r, "groupId"),
                                      .senderFingerprint = text(r, "senderFingerprint"),
                                      .targetFingerprint = text(r, "targetFingerprint"),
                                      .createdAt = r.optionalInteger("createdAt").value_or(0),
                                      .revision = r.optionalInteger("revision").value_or(0),
                                      .sdp = text(r, "sdp"),
                                      .type = r.optionalText("type").value_or(defaultType)};
}

}  // namespace

Json toJson(const GroupCallRoomSnapshotDto& dto) {
  Json object = Json::object();
  object["room"] = toJson(dto.room);
  return object;
}

Json toJson(const GroupCallInviteDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["createdAt"] = dto.createdAt;
  object["snapshot"] = toJson(dto.snapshot);
  return object;
}

Json toJson(const GroupCallInviteAnswerDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["roomId"] = dto.roomId;
  object["groupId"] = dto.groupId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["createdAt"] = dto.createdAt;
  object["accepted"] = dto.accepted;
  object["reason"] = orNull(dto.reason);
  return object;
}

Json toJson(const GroupCallRoomSyncDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["createdAt"] = dto.createdAt;
  object["snapshot"] = toJson(dto.snapshot);
  return object;
}

Json toJson(const GroupCallRoomMessageDto& dto) {
  Json object = Json::object();
  writeRoomMessage(object, dto);
  return object;
}

Json toJson(const GroupCallEndDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["roomId"] = dto.roomId;
  object["groupId"] = dto.groupId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["createdAt"] = dto.createdAt;
  object["reason"] = orNull(dto.reason);
  return object;
}

Json toJson(const GroupCallMediaDescriptionDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["roomId"] = dto.roomId;
  object["groupId"] = dto.groupId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["targetFingerprint"] = dto.targetFingerprint;
  object["createdAt"] = dto.createdAt;
  object["revision"] = dto.revision;
  object["sdp"] = dto.sdp;
  object["type"] = dto.type;
  return object;
}

Json toJson(const GroupCallMediaCandidateDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["roomId"] = dto.roomId;
  object["groupId"] = dto.groupId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["targetFingerprint"] = dto.targetFingerprint;
  object["createdAt"] = dto.createdAt;
  object["revision"] = dto.revision;
  object["candidate"] = dto.candidate;
  object["sdpMid"] = orNull(dto.sdpMid);
  object["sdpMLineIndex"] = dto.sdpMLineIndex ? Json(*dto.sdpMLineIndex) : Json();
  return object;
}

GroupCallRoomSnapshotDto groupCallRoomSnapshotDtoFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallRoomSnapshotDto");
  try {
    return GroupCallRoomSnapshotDto{.room = groupCallRoomFromJson(objectOf(r, "room"))};
  } catch (platform::json::MappingError& e) {
    e.prependKey("room");
    throw;
  }
}

GroupCallInviteDto groupCallInviteDtoFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallInviteDto");
  return GroupCallInviteDto{.requestId = text(r, "requestId"),
                            .senderFingerprint = text(r, "senderFingerprint"),
                            .createdAt = r.optionalInteger("createdAt").value_or(0),
                            .snapshot = snapshotOf(r)};
}

GroupCallInviteAnswerDto groupCallInviteAnswerDtoFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallInviteAnswerDto");
  return GroupCallInviteAnswerDto{.requestId = text(r, "requestId"),
                                  .roomId = text(r, "roomId"),
                                  .groupId = text(r, "groupId"),
                                  .senderFingerprint = text(r, "senderFingerprint"),
                                  .createdAt = r.optionalInteger("createdAt").value_or(0),
                                  .accepted = r.optionalFlag("accepted").value_or(false),
                                  .reason = r.optionalText("reason")};
}

GroupCallRoomSyncDto groupCallRoomSyncDtoFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallRoomSyncDto");
  return GroupCallRoomSyncDto{.requestId = text(r, "requestId"),
                              .senderFingerprint = text(r, "senderFingerprint"),
                              .createdAt = r.optionalInteger("createdAt").value_or(0),
                              .snapshot = snapshotOf(r)};
}

GroupCallLeaveDto groupCallLeaveDtoFromJson(const Json& json) {
  return {roomMessageOf(json, "GroupCallLeaveDto")};
}
GroupCallScreenClaimDto groupCallScreenClaimDtoFromJson(const Json& json) {
  return {roomMessageOf(json, "GroupCallScreenClaimDto")};
}
GroupCallScreenReleaseDto groupCallScreenReleaseDtoFromJson(const Json& json) {
  return {roomMessageOf(json, "GroupCallScreenReleaseDto")};
}

GroupCallEndDto groupCallEndDtoFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallEndDto");
  return GroupCallEndDto{.requestId = text(r, "requestId"),
                         .roomId = text(r, "roomId"),
                         .groupId = text(r, "groupId"),
                         .senderFingerprint = text(r, "senderFingerprint"),
                         .createdAt = r.optionalInteger("createdAt").value_or(0),
                         .reason = r.optionalText("reason")};
}

GroupCallMediaOfferDto groupCallMediaOfferDtoFromJson(const Json& json) {
  return {descriptionOf(json, "GroupCallMediaOfferDto", "offer")};
}
GroupCallMediaAnswerDto groupCallMediaAnswerDtoFromJson(const Json& json) {
  return {descriptionOf(json, "GroupCallMediaAnswerDto", "answer")};
}

GroupCallMediaCandidateDto groupCallMediaCandidateDtoFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallMediaCandidateDto");
  GroupCallMediaCandidateDto dto{.requestId = text(r, "requestId"),
                                 .roomId = text(r, "roomId"),
                                 .groupId = text(r, "groupId"),
                                 .senderFingerprint = text(r, "senderFingerprint"),
                                 .targetFingerprint = text(r, "targetFingerprint"),
                                 .createdAt = r.optionalInteger("createdAt").value_or(0),
                                 .revision = r.optionalInteger("revision").value_or(0),
                                 .candidate = text(r, "candidate"),
                                 .sdpMid = r.optionalText("sdpMid"),
                                 .sdpMLineIndex = std::nullopt};
  if (const std::optional<double> index = r.optionalNumber("sdpMLineIndex")) {
    const double whole = std::trunc(*index);
    // Outside int the value is no media line index at all.
    if (!(whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())) {
      r.fail("sdpMLineIndex", "outside the integer range");
    }
    dto.sdpMLineIndex = static_cast<int>(whole);
  }
  return dto;
}

}  // namespace zt::app
