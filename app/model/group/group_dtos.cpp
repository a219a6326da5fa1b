/*
 * Supplies the values that reading a group route body starts from, for fields whose default
 * depends on the clock.
 */
#include "app/model/group/group_dtos.h"

#include "app/model/chat/chat_message.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace {

// Reading an empty object applies Group's own start value, so createdAt and updatedAt become the
// current time, where a plain Group{} would leave 0.
Group groupReadFromNothing() {
  return platform::json::fromJson<Group>(platform::json::Json::object());
}

}  // namespace

GroupUpsertDto ztJsonReadStart(const GroupUpsertDto*) {
  return GroupUpsertDto{.group = groupReadFromNothing()};
}

GroupSyncResponseDto ztJsonReadStart(const GroupSyncResponseDto*) {
  return GroupSyncResponseDto{.group = groupReadFromNothing()};
}

GroupTextMessageDto ztJsonReadStart(const GroupTextMessageDto*) {
  return GroupTextMessageDto{.timestampUtcMs = currentEpochMillis()};
}

}  // namespace zt::app
