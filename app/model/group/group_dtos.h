#pragma once
// The bodies of the group routes, written and read by hand: every key is always written, a
// missing text reads as "", a missing or null group as an empty one, and a value of the wrong
// type fails the read (platform::json::MappingError).

#include <cstdint>
#include <string>

#include "app/model/group/group.h"
#include "platform/json/codec.h"

namespace zt::app {

struct GroupUpsertDto {
  std::string requestId{};
  std::string senderFingerprint{};
  Group group{};
};

struct GroupSyncRequestDto {
  std::string groupId{};
  std::string requesterFingerprint{};
};

struct GroupSyncResponseDto {
  Group group{};
};

struct GroupLeaveDto {
  std::string requestId{};
  std::string groupId{};
  std::string memberFingerprint{};
};

struct GroupTextMessageDto {
  std::string groupId{};
  std::string groupName{};
  std::string messageId{};
  std::string senderFingerprint{};
  std::string senderAlias{};
  std::string message{};
  std::int64_t timestampUtcMs = 0;
  std::int64_t memberCount = 0;
};

platform::json::Json toJson(const GroupUpsertDto& dto);
platform::json::Json toJson(const GroupSyncRequestDto& dto);
platform::json::Json toJson(const GroupSyncResponseDto& dto);
platform::json::Json toJson(const GroupLeaveDto& dto);
platform::json::Json toJson(const GroupTextMessageDto& dto);

GroupUpsertDto groupUpsertDtoFromJson(const platform::json::Json& json);
GroupSyncRequestDto groupSyncRequestDtoFromJson(const platform::json::Json& json);
GroupSyncResponseDto groupSyncResponseDtoFromJson(const platform::json::Json& json);
GroupLeaveDto groupLeaveDtoFromJson(const platform::json::Json& json);
GroupTextMessageDto groupTextMessageDtoFromJson(const platform::json::Json& json);

}  // namespace zt::app
