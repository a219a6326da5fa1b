/*
 * Carries out the group operations started on this device and the refresh of a copy from its
 * owner. An edit reads the held group, refuses what the rules forbid, builds a copy with version +
 * 1, and then awaits the store, the chat conversation and the push to nearby members, in that
 * order. Dissolving turns this round and pushes before it removes; leaving tells the owner first.
 * State sits in the group provider, not here, so the pointers and references taken from it are
 * used up before the first co_await and only copies are carried across.
 */
#include "app/provider/group/group_session_service.h"

#include <map>

#include "app/model/chat/chat_message.h"
#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_media.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/group/group_control_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "platform/http/http_error.h"

namespace zt::app {

namespace {

constexpr std::string_view kGroupNotFound = "Group not found";
constexpr std::string_view kOwnerOnlyRename = "Only the group owner can rename the group";
constexpr std::string_view kOwnerOnlyManage = "Only the group owner can manage the group";
constexpr std::string_view kOwnerRoleFixed = "Group owner role cannot be changed";
constexpr std::string_view kMemberNotFound = "Member not found";
constexpr std::string_view kOwnerNotRemovable = "Group owner cannot be removed";
constexpr std::string_view kTargetNotFound = "Target member not found";
constexpr std::string_view kNewOwnerOffline = "New owner must be online";
constexpr std::string_view kOwnerCannotLeave =
    "Transfer ownership or dissolve the group before leaving";

// Being noreturn, it lets callers dereference a pointer right after their null check without an
// else branch.
[[noreturn]] void refuse(std::string_view message) {
  throw GroupRuleError(std::string(message));
}

// Compares with the owner recorded in the held copy, so the check needs no network. Renaming does
// not use it because that refusal has its own text.
void ensureOwner(const Group& group, const std::string& fingerprint) {
  if (group.ownerFingerprint != fingerprint) refuse(kOwnerOnlyManage);
}

}  // namespace

// The certificate hash doubles as the fingerprint under which this device appears in member lists
// and as a group's owner.
std::string GroupSessionService::me() const {
  return _c.read(persistenceProvider).get().securityContext().certificateHash;
}

// Refers to the provider's own copy instead of returning a new one. Finish with it before a
// co_await: another operation may replace or remove the group while the caller is suspended.
const Group& GroupSessionService::requireGroup(const std::string& groupId) const {
  const Group* group = _c.read(groupProvider).find(groupId);
  if (group == nullptr) refuse(kGroupNotFound);
  return *group;
}

// Scans the nearby devices and returns a copy of the first match. An empty result means the device
// is not on the network now, which transferOwnership uses as its online test.
std::optional<common::Device> GroupSessionService::findDeviceByFingerprint(
    const std::string& fingerprint) const {
  for (const auto& [key, device] : _c.read(nearbyDevicesProvider).allDevices()) {
    if (device.fingerprint == fingerprint) return device;
  }
  return std::nullopt;
}

// Gives the devices in member order and silently leaves out members that are not nearby. With
// members A, B, C, the exception A and only C nearby, the result is just C.
std::vector<common::Device> GroupSessionService::targetsForGroup(
    const Group& group, const std::string& exceptFingerprint) const {
  std::map<std::string, common::Device> byFingerprint;
  for (const auto& [key, device] : _c.read(nearbyDevicesProvider).allDevices()) {
    // Devices without a fingerprint cannot be matched to a member. When two entries share a
    // fingerprint, the later one wins, so a member gets at most one target from this map.
    if (!device.fingerprint.empty()) byFingerprint.insert_or_assign(device.fingerprint, device);
  }
  std::vector<common::Device> targets;
  for (const GroupMember& m : group.members) {
    if (m.fingerprint == exceptFingerprint) continue;
    if (auto found = byFingerprint.find(m.fingerprint); found != byFingerprint.end()) {
      targets.push_back(found->second);
    }
  }
  return targets;
}

// The member count comes from the group passed in, so call this with the changed copy, not with
// the one it replaces.
asio::awaitable<void> GroupSessionService::ensureConversation(Group group) {
  EnsureGroupConversationAction ensure(ChatGroupInfo{
      .id = group.id, .name = group.name, .memberCount = static_cast<int>(group.members.size())});
  auto ensuring = _c.dispatchAsync(chatProvider, std::move(ensure));
  co_await std::move(ensuring);
}

// The shared tail of role changes, kicks, additions and transfers. A failing store throws before
// anything is sent; a failing push throws after the local copy has already changed.
asio::awaitable<void> GroupSessionService::publishGroupUpdate(
    Group group, std::string senderFingerprint, std::vector<common::Device> extraTargets) {
  // The store takes its group by value, and the original is still needed for the conversation, the
  // targets and the push.
  Group stored = group;
  auto storing = _c.notifier(groupProvider).upsertGroup(std::move(stored));
  co_await std::move(storing);
  co_await ensureConversation(group);
  std::vector<common::Device> targets = targetsForGroup(group, senderFingerprint);
  // Extras reach devices that the member list or the nearby list would miss. A kicked member is no
  // longer in group.members, so it hears of its removal only through this list.
  for (common::Device& extra : extraTargets) {
    if (extra.fingerprint.empty() || extra.fingerprint == senderFingerprint) continue;
    auto same = std::find_if(targets.begin(), targets.end(), [&](const common::Device& d) {
      return d.fingerprint == extra.fingerprint;
    });
    // The caller's device record replaces the one found by lookup, so no device is pushed to
    // twice: targets B, C with an extra C stay two entries.
    if (same != targets.end())
      *same = std::move(extra);
    else
      targets.push_back(std::move(extra));
  }
  // The local shared pointer keeps the control service alive while this coroutine is suspended in
  // the push.
  std::shared_ptr<GroupControlService> control = _c.read(groupControlProvider);
  auto pushing = control->pushGroupToMembers(std::move(group), std::move(senderFingerprint),
                                             std::move(targets));
  co_await std::move(pushing);
}

// Does the same steps as publishGroupUpdate, but without extra targets, since a rename changes no
// membership. A group at version 4 goes out as version 5 with the trimmed name.
asio::awaitable<Group> GroupSessionService::renameGroup(std::string groupId, std::string name) {
  const std::string self = me();
  const Group* group = _c.read(groupProvider).find(groupId);
  if (group == nullptr) refuse(kGroupNotFound);
  if (group->ownerFingerprint != self) refuse(kOwnerOnlyRename);
  Group copy =
      group->copyWith({.name = trimmedText(name)}, group->version + 1, currentEpochMillis());
  Group stored = copy;
  auto storing = _c.notifier(groupProvider).upsertGroup(std::move(stored));
  co_await std::move(storing);
  co_await ensureConversation(copy);
  std::vector<common::Device> targets = targetsForGroup(copy, self);
  std::shared_ptr<GroupControlService> control = _c.read(groupControlProvider);
  // The push consumes its group, while the caller still gets the changed copy back.
  Group pushed = copy;
  auto pushing = control->pushGroupToMembers(std::move(pushed), self, std::move(targets));
  co_await std::move(pushing);
  co_return copy;
}

// Setting the role a member already has returns the held group as it is: no new version, no write
// and no push.
asio::awaitable<Group> GroupSessionService::setMemberRole(std::string groupId,
                                                          std::string fingerprint,
                                                          GroupMemberRole role) {
  const std::string self = me();
  const Group& group = requireGroup(groupId);
  ensureOwner(group, self);
  // Checked before the member lookup, so the owner always gets the fixed-role refusal. Ownership
  // moves through transferOwnership, which changes both roles and the owner field together.
  if (fingerprint == group.ownerFingerprint) refuse(kOwnerRoleFixed);
  const GroupMember* member = group.memberOf(fingerprint);
  if (member == nullptr) refuse(kMemberNotFound);
  if (member->role == role) co_return group;
  std::vector<GroupMember> members = group.members;
  for (GroupMember& m : members) {
    if (m.fingerprint == fingerprint) m = m.copyWith(role);
  }
  // The new version is counted from the held copy and built before any wait, so the reference is
  // not needed afterwards.
  Group copy =
      group.copyWith({.members = std::move(members)}, group.version + 1, currentEpochMillis());
  co_await publishGroupUpdate(copy, self);
  co_return copy;
}

asio::awaitable<Group> GroupSessionService::kickMember(std::string groupId,
                                                       std::string fingerprint) {
  const std::string self = me();
  const Group& group = requireGroup(groupId);
  ensureOwner(group, self);
  if (fingerprint == group.ownerFingerprint) refuse(kOwnerNotRemovable);
  // Kicking somebody who is not a member succeeds without a new version or a push, so a repeated
  // kick does no harm.
  if (!group.hasMember(fingerprint)) co_return group;
  std::vector<common::Device> extra;
  // The removed member's device must be passed along explicitly, because targetsForGroup looks
  // only at the members that remain. If it is not nearby, it is simply not told.
  if (auto removed = findDeviceByFingerprint(fingerprint)) extra.push_back(*removed);
  std::vector<GroupMember> members = group.members;
  std::erase_if(members, [&](const GroupMember& m) { return m.fingerprint == fingerprint; });
  Group copy =
      group.copyWith({.members = std::move(members)}, group.version + 1, currentEpochMillis());
  co_await publishGroupUpdate(copy, self, std::move(extra));
  co_return copy;
}

asio::awaitable<Group> GroupSessionService::addMembers(std::vector<common::Device> devices,
                                                       std::string groupId) {
  const std::string self = me();
  const Group& group = requireGroup(groupId);
  ensureOwner(group, self);
  std::vector<GroupMember> members = group.members;
  std::vector<common::Device> added;
  // One timestamp serves the join times and the group's own change time, so members added together
  // share the same joinedAt.
  const std::int64_t now = currentEpochMillis();
  for (const common::Device& device : devices) {
    if (device.fingerprint.empty()) continue;
    // Looks in the growing list, not in the held one, so a device given twice is added once. With
    // member A and devices B, B, A, only B is added, and the version rises by one.
    const bool present = std::any_of(members.begin(), members.end(), [&](const GroupMember& m) {
      return m.fingerprint == device.fingerprint;
    });
    if (present) continue;
    members.push_back(GroupMember{.fingerprint = device.fingerprint,
                                  .alias = device.alias,
                                  .peerIp = device.ip,
                                  .role = GroupMemberRole::member,
                                  .joinedAt = now});
    added.push_back(device);
  }
  if (added.empty()) co_return group;
  Group copy = group.copyWith({.members = std::move(members)}, group.version + 1, now);
  // The added devices travel as extras, so they are pushed to even if the nearby list no longer
  // holds them, and with the address the caller chose.
  co_await publishGroupUpdate(copy, self, std::move(added));
  co_return copy;
}

// The order of checks matters: an unknown target is refused first, naming the present owner
// changes nothing, and only a real transfer requires the new owner to be nearby.
asio::awaitable<Group> GroupSessionService::transferOwnership(std::string groupId,
                                                              std::string newOwner) {
  const std::string self = me();
  const Group& group = requireGroup(groupId);
  ensureOwner(group, self);
  if (!group.hasMember(newOwner)) refuse(kTargetNotFound);
  if (newOwner == group.ownerFingerprint) co_return group;
  if (!findDeviceByFingerprint(newOwner)) refuse(kNewOwnerOffline);
  std::vector<GroupMember> members = group.members;
  // Both roles change in the same copy as ownerFingerprint, so no version exists with two owners
  // or none. The former owner stays in the group as admin.
  for (GroupMember& m : members) {
    if (m.fingerprint == group.ownerFingerprint)
      m = m.copyWith(GroupMemberRole::admin);
    else if (m.fingerprint == newOwner)
      m = m.copyWith(GroupMemberRole::owner);
  }
  Group copy = group.copyWith({.ownerFingerprint = newOwner, .members = std::move(members)},
                              group.version + 1, currentEpochMillis());
  co_await publishGroupUpdate(copy, self);
  co_return copy;
}

// Members receive a newer version with an empty member list; that is how they learn that they are
// no longer in the group.
asio::awaitable<void> GroupSessionService::dissolveGroup(std::string groupId) {
  const std::string self = me();
  const Group& group = requireGroup(groupId);
  ensureOwner(group, self);
  Group copy = group.copyWith({.members = std::vector<GroupMember>{}}, group.version + 1,
                              currentEpochMillis());
  // Taken from the group before it was emptied; the copy has no members and would give no targets.
  std::vector<common::Device> targets = targetsForGroup(group, self);
  std::shared_ptr<GroupControlService> control = _c.read(groupControlProvider);
  auto pushing = control->pushGroupToMembers(std::move(copy), self, std::move(targets));
  co_await std::move(pushing);
  // Removed only after the push has returned, so a push that throws leaves the group held and
  // dissolving can be tried again.
  auto removing = _c.notifier(groupProvider).removeGroup(groupId);
  co_await std::move(removing);
}

asio::awaitable<void> GroupSessionService::leaveGroup(std::string groupId) {
  const std::string self = me();
  const Group* group = _c.read(groupProvider).find(groupId);
  // Leaving a group that is not held counts as done, unlike the other operations, which refuse it.
  if (group == nullptr) co_return;
  // An owner who is the only member left may go; with two or more members the group would lose its
  // owner.
  if (group->ownerFingerprint == self && group->members.size() > 1) refuse(kOwnerCannotLeave);
  if (group->ownerFingerprint != self) {
    // An owner that is not nearby is not told, and the group is removed here all the same. If
    // telling a nearby owner throws, the removal below is not reached.
    if (auto owner = findDeviceByFingerprint(group->ownerFingerprint)) {
      std::shared_ptr<GroupControlService> control = _c.read(groupControlProvider);
      auto telling = control->notifyLeave(groupId, self, std::move(*owner));
      co_await std::move(telling);
    }
  }
  auto removing = _c.notifier(groupProvider).removeGroup(groupId);
  co_await std::move(removing);
}

// Returns the current group, or nothing when it is not held, its owner is not nearby, the owner
// reports it gone or sends no group. Other failures are thrown.
asio::awaitable<std::optional<Group>> GroupSessionService::syncGroup(std::string groupId) {
  const std::string self = me();
  const Group* held = _c.read(groupProvider).find(groupId);
  if (held == nullptr) co_return std::nullopt;
  if (held->ownerFingerprint == self) {
    // Copied before the wait because held points into state that may change meanwhile. The owner's
    // copy is the authoritative one, so nothing is fetched.
    const Group group = *held;
    co_await ensureConversation(group);
    co_return group;
  }
  std::optional<common::Device> owner = findDeviceByFingerprint(held->ownerFingerprint);
  if (!owner) co_return std::nullopt;
  std::shared_ptr<GroupControlService> control = _c.read(groupControlProvider);
  std::optional<Group> answered;
  // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and the
  // removal follows outside.
  bool gone = false;
  try {
    auto asking = control->syncGroupFromPeer(groupId, std::move(*owner), self);
    answered = co_await std::move(asking);
  } catch (const platform::http::HttpStatusError& e) {
    // Only a 404 from the owner means that the group is gone. Any other status says nothing about
    // it, so the held copy must survive.
    if (e.status() != 404) throw;
    gone = true;
  }
  if (gone) {
    auto removing = _c.notifier(groupProvider).removeGroup(groupId);
    co_await std::move(removing);
    co_return std::nullopt;
  }
  if (!answered) co_return std::nullopt;
  Group stored = *answered;
  auto storing = _c.notifier(groupProvider).upsertGroup(std::move(stored));
  co_await std::move(storing);
  co_await ensureConversation(*answered);
  co_return answered;
}

}  // namespace zt::app
