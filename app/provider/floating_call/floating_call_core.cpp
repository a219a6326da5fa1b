/*
 * Turns a request to open a conversation from the floating call into one that is selected in the
 * chat, and returns the target with its details filled in. Group and direct targets take separate
 * paths through prepareFloatingOpenTarget, but both select the conversation last. An empty result
 * means that the target could not be resolved and nothing was selected.
 */
#include "app/provider/floating_call/floating_call_core.h"

#include "app/model/floating_call/compute_desktop_floating_call_state.h"
#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/floating_call/floating_group_calls.h"
#include "app/provider/group/group_service.h"
#include "platform/state/container.h"

namespace zt::app {

namespace {

constexpr const char* kUnknownAlias = "Unknown";

// Builds a group from what the call room carries. The update time is the first one present of end,
// join and creation: with no end, a join at 50 and a creation at 10, it is 50.
Group groupOfRoom(const FloatingGroupCallRoom& room) {
  Group group{.id = room.groupId,
              .name = room.groupName,
              .ownerFingerprint = room.coordinatorFingerprint,
              .version = room.revision,
              .createdAt = room.createdAt,
              .updatedAt = room.endedAt.value_or(room.joinedAt.value_or(room.createdAt))};
  for (const FloatingGroupCallParticipant& p : room.participants)
    group.members.push_back(
        {.fingerprint = p.fingerprint,
         .alias = p.alias,
         .peerIp = p.peerIp,
         .role = p.coordinator ? GroupMemberRole::owner : GroupMemberRole::member,
         .joinedAt = p.joinedAt});
  return group;
}

asio::awaitable<void> select(platform::state::Container& c, std::string id) {
  auto selecting = c.dispatchAsync(chatProvider, SelectConversationAction(std::move(id)));
  co_await std::move(selecting);
}

}  // namespace

std::optional<Group> resolveFloatingGroup(const std::map<std::string, Group>& groups,
                                          const FloatingGroupCallView& rooms,
                                          const std::string& groupId) {
  // The stored group wins over a room of the same id, whatever the room's revision.
  if (const auto found = groups.find(groupId); found != groups.end()) return found->second;
  // Finished rooms are passed over, so a group known only from an ended call resolves to nothing.
  for (const FloatingGroupCallRoom& room : rooms.rooms)
    if (room.groupId == groupId && !room.finished) return groupOfRoom(room);
  return std::nullopt;
}

asio::awaitable<std::optional<DesktopFloatingCallOpenTarget>> prepareFloatingOpenTarget(
    platform::state::Container& c, DesktopFloatingCallOpenTarget target) {
  using Type = DesktopFloatingCallOpenTargetType;
  if (target.type == Type::groupConversation) {
    if (!target.groupId || target.groupId->empty()) co_return std::nullopt;
    // The result is a copy, so nothing used after the waits below points into the container's
    // state.
    const std::optional<Group> group = resolveFloatingGroup(
        c.read(groupProvider).groups, c.read(floatingGroupCallsProvider), *target.groupId);
    if (!group) co_return std::nullopt;
    // For a group built from a room, the member count is that of its participants: three in the
    // room give 3.
    EnsureGroupConversationAction ensure(ChatGroupInfo{
        .id = group->id, .name = group->name, .memberCount = int(group->members.size())});
    auto ensuring = c.dispatchAsync(chatProvider, std::move(ensure));
    std::string id = co_await std::move(ensuring);
    co_await select(c, id);
    DesktopFloatingCallOpenTarget resolved{
        .type = Type::groupConversation, .groupId = group->id, .groupName = group->name};
    co_return resolved;
  }
  // Three steps, each tried only while there is no usable id: the id given by the target, a search
  // among the existing conversations, and at last ensuring one. A given id is taken without a
  // lookup here.
  std::optional<std::string> id = target.conversationId;
  if (!id || id->empty())
    id = findDirectConversationId(c.read(chatProvider), target.peerFingerprint.value_or(""),
                                  target.peerIp);
  if (!id || id->empty()) {
    // The search above also runs with an empty fingerprint, but ensuring a conversation needs a
    // real one.
    if (!target.peerFingerprint || target.peerFingerprint->empty()) co_return std::nullopt;
    // Only an absent alias becomes "Unknown"; one that is present but empty is passed on as it is.
    EnsureConversationAction ensure(target.peerAlias.value_or(kUnknownAlias),
                                    *target.peerFingerprint, target.peerIp);
    auto ensuring = c.dispatchAsync(chatProvider, std::move(ensure));
    id = co_await std::move(ensuring);
  }
  // Checked again because the id may come from the ensuring action; an empty one must not be
  // selected.
  if (!id || id->empty()) co_return std::nullopt;
  co_await select(c, *id);
  // The fingerprint and alias are always set in the result, as "" and "Unknown" where the target
  // had none.
  DesktopFloatingCallOpenTarget resolved{.type = Type::directConversation,
                                         .conversationId = *id,
                                         .peerFingerprint = target.peerFingerprint.value_or(""),
                                         .peerAlias = target.peerAlias.value_or(kUnknownAlias),
                                         .peerIp = target.peerIp};
  co_return resolved;
}

}  // namespace zt::app
