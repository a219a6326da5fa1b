#pragma once
// The bodies of the group routes: every key is always written, a missing text reads as "", a
// missing or null group as one read from an empty object, and a value of the wrong type fails
// the read (platform::json::MappingError).

#include <cstdint>
#include <string>

#include "app/model/group/group.h"
#include "platform/json/codec.h"
#include "platform/json/read_rules.h"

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

inline constexpr platform::json::ReadRules kGroupReadRules{.failOnWrongType = true,
                                                           .everyFieldDefaulted = true};

ZT_JSON_RECORD(GroupUpsertDto, (requestId, senderFingerprint, group))
ZT_JSON_READ_RULES(GroupUpsertDto, kGroupReadRules)
ZT_JSON_READ_START(GroupUpsertDto)
ZT_JSON_RECORD(GroupSyncRequestDto, (groupId, requesterFingerprint))
ZT_JSON_READ_RULES(GroupSyncRequestDto, kGroupReadRules)
ZT_JSON_RECORD(GroupSyncResponseDto, (group))
ZT_JSON_READ_RULES(GroupSyncResponseDto, kGroupReadRules)
ZT_JSON_READ_START(GroupSyncResponseDto)
ZT_JSON_RECORD(GroupLeaveDto, (requestId, groupId, memberFingerprint))
ZT_JSON_READ_RULES(GroupLeaveDto, kGroupReadRules)
// A message without its time was sent now.
ZT_JSON_RECORD(GroupTextMessageDto, (groupId, groupName, messageId, senderFingerprint, senderAlias,
                                     message, timestampUtcMs, memberCount))
ZT_JSON_READ_RULES(GroupTextMessageDto, kGroupReadRules)
ZT_JSON_READ_START(GroupTextMessageDto)

}  // namespace zt::app
