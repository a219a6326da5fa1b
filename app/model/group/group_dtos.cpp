#include "app/model/group/group_dtos.h"

#include "app/model/chat/chat_json_reader.h"
#include "app/model/chat/chat_message.h"

namespace zt::app {

using platform::json::Json;

namespace {

Group groupOf(const chat_json::Reader& reader) {
  const Json* group = reader.find("group");
  if (group == nullptr) return groupFromJson(Json::object());
  return groupFromJson(*group);
}

std::string text(const chat_json::Reader& reader, std::string_view key) {
  return reader.optionalText(key).value_or("");
}

}  // namespace

Json toJson(const GroupUpsertDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["group"] = groupToJson(dto.group);
  return object;
}

Json toJson(const GroupSyncRequestDto& dto) {
  Json object = Json::object();
  object["groupId"] = dto.groupId;
  object["requesterFingerprint"] = dto.requesterFingerprint;
  return object;
}

Json toJson(const GroupSyncResponseDto& dto) {
  Json object = Json::object();
  object["group"] = groupToJson(dto.group);
  return object;
}

Json toJson(const GroupLeaveDto& dto) {
  Json object = Json::object();
  object["requestId"] = dto.requestId;
  object["groupId"] = dto.groupId;
  object["memberFingerprint"] = dto.memberFingerprint;
  return object;
}

Json toJson(const GroupTextMessageDto& dto) {
  Json object = Json::object();
  object["groupId"] = dto.groupId;
  object["groupName"] = dto.groupName;
  object["messageId"] = dto.messageId;
  object["senderFingerprint"] = dto.senderFingerprint;
  object["senderAlias"] = dto.senderAlias;
  object["message"] = dto.message;
  object["timestampUtcMs"] = dto.timestampUtcMs;
  object["memberCount"] = dto.memberCount;
  return object;
}

GroupUpsertDto groupUpsertDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "GroupUpsertDto");
  return GroupUpsertDto{.requestId = text(reader, "requestId"),
                        .senderFingerprint = text(reader, "senderFingerprint"),
                        .group = groupOf(reader)};
}

GroupSyncRequestDto groupSyncRequestDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "GroupSyncRequestDto");
  return GroupSyncRequestDto{.groupId = text(reader, "groupId"),
                             .requesterFingerprint = text(reader, "requesterFingerprint")};
}

GroupSyncResponseDto groupSyncResponseDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "GroupSyncResponseDto");
  return GroupSyncResponseDto{.group = groupOf(reader)};
}

GroupLeaveDto groupLeaveDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "GroupLeaveDto");
  return GroupLeaveDto{.requestId = text(reader, "requestId"),
                       .groupId = text(reader, "groupId"),
                       .memberFingerprint = text(reader, "memberFingerprint")};
}

GroupTextMessageDto groupTextMessageDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "GroupTextMessageDto");
  return GroupTextMessageDto{
      .groupId = text(reader, "groupId"),
      .groupName = text(reader, "groupName"),
      .messageId = text(reader, "messageId"),
      .senderFingerprint = text(reader, "senderFingerprint"),
      .senderAlias = text(reader, "senderAlias"),
      .message = text(reader, "message"),
      .timestampUtcMs = reader.optionalInteger("timestampUtcMs").value_or(currentEpochMillis()),
      .memberCount = reader.optionalInteger("memberCount").value_or(0)};
}

}  // namespace zt::app
