#include "app/provider/group/group_service.h"

#include "app/model/chat/chat_message.h"
#include "app/provider/chat/chat_media.h"
#include "app/util/group/group_log.h"
#include "platform/crypto/uuid.h"

namespace zt::app {

using platform::json::Json;

GroupService::GroupService(PersistenceService& persistence, PersistenceWriter writer)
    : Notifier(buildState(persistence)), _persistence(persistence), _writer(std::move(writer)) {}

GroupState GroupService::buildState(const PersistenceService& persistence) {
  GroupState state;
  for (const Json& stored : persistence.getGroups()) {
    try {
      state = state.with(groupFromJson(stored));
    } catch (const std::exception& e) {
      groupLogger().warning("Stored group unreadable", e.what());
    }
  }
  if (const auto selected = persistence.getSelectedGroupId(); selected && state.find(*selected)) {
    state.selectedGroupId = selected;
  }
  return state;
}

asio::awaitable<Group> GroupService::createGroup(std::vector<GroupMember> members, std::string name,
                                                 std::string creatorAlias,
                                                 std::string creatorFingerprint,
                                                 std::optional<std::string> creatorIp) {
  const std::int64_t now = currentEpochMillis();
  std::vector<GroupMember> ordered{GroupMember{.fingerprint = creatorFingerprint,
                                               .alias = std::move(creatorAlias),
                                               .peerIp = std::move(creatorIp),
                                               .role = GroupMemberRole::owner,
                                               .joinedAt = now}};
  for (GroupMember& m : members) {
    auto same = std::find_if(ordered.begin(), ordered.end(),
                             [&](const GroupMember& o) { return o.fingerprint == m.fingerprint; });
    if (same != ordered.end())
      *same = std::move(m);
    else
      ordered.push_back(std::move(m));
  }
  Group group{.id = platform::crypto::generateUuidV4(),
              .name = trimmedText(name),
              .ownerFingerprint = std::move(creatorFingerprint),
              .version = 1,
              .createdAt = now,
              .updatedAt = now,
              .members = std::move(ordered)};
  groupLogger().info(withGroupTrace(newGroupTraceId(), "create group id=" + group.id + " members=" +
                                                           std::to_string(group.members.size())));
  Group stored = group;
  auto storing = upsertGroup(std::move(stored));
  co_await std::move(storing);
  co_return group;
}

asio::awaitable<void> GroupService::upsertGroup(Group group) {
  setState(state().with(std::move(group)));
  co_await persistGroups();
}

asio::awaitable<void> GroupService::removeGroup(std::string groupId) {
  const bool wasSelected = state().selectedGroupId == groupId;
  setState(state().without(groupId));
  co_await persistGroups();
  if (wasSelected) {
    PersistenceService* persistence = &_persistence;
    auto clearing = _writer.run([persistence] { persistence->setSelectedGroupId(); });
    co_await std::move(clearing);
  }
}

asio::awaitable<void> GroupService::removeMember(std::string groupId, std::string fingerprint) {
  const Group* group = state().find(groupId);
  if (group == nullptr) co_return;
  std::vector<GroupMember> members = group->members;
  std::erase_if(members, [&](const GroupMember& m) { return m.fingerprint == fingerprint; });
  Group next =
      group->copyWith({.members = std::move(members)}, group->version + 1, currentEpochMillis());
  auto storing = upsertGroup(std::move(next));
  co_await std::move(storing);
}

void GroupService::reloadFromPersistence() {
  setState(buildState(_persistence));
}

asio::awaitable<void> GroupService::persistGroups() {
  std::vector<Json> list;
  for (const Group& g : state().list()) list.push_back(groupToJson(g));
  PersistenceService* persistence = &_persistence;
  auto writing = _writer.run(
      [persistence, list = std::move(list)]() mutable { persistence->setGroups(std::move(list)); });
  co_await std::move(writing);
}

}  // namespace zt::app
