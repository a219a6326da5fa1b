/*
 * Holds the rules for a group value, from reading and checking it to storing it. A group read from
 * JSON first gets time defaults from the start functions, and validateReceivedGroup then checks
 * one that came from a peer. GroupState keeps the groups in a map and their insertion order in a
 * separate id list, so put and without must change both together.
 */
#include "app/model/group/group.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/model/chat/chat_message.h"
#include "common/model/peer_limits.h"
#include "platform/json/mapper.h"

namespace zt::app {

std::string_view groupMemberRoleName(GroupMemberRole role) {
  return platform::json::enumName(role);
}

// Goes through the JSON mapper so that names follow the same enum table and default as stored
// groups.
GroupMemberRole groupMemberRoleOf(std::string_view name) {
  return platform::json::fromJson<GroupMemberRole>(platform::json::Json(name));
}

GroupMember GroupMember::copyWith(GroupMemberRole newRole) const {
  GroupMember copy = *this;
  copy.role = newRole;
  return copy;
}

Group Group::copyWith(Changes changes, std::int64_t newVersion, std::int64_t newUpdatedAt) const {
  Group copy = *this;
  if (changes.name) copy.name = std::move(*changes.name);
  if (changes.ownerFingerprint) copy.ownerFingerprint = std::move(*changes.ownerFingerprint);
  if (changes.members) copy.members = std::move(*changes.members);
  copy.version = newVersion;
  copy.updatedAt = newUpdatedAt;
  return copy;
}

const GroupMember* Group::memberOf(const std::string& fingerprint) const {
  for (const GroupMember& m : members) {
    if (m.fingerprint == fingerprint) return &m;
  }
  return nullptr;
}

// Reading begins from this value, so a member without joinedAt keeps the time of reading instead
// of 0.
GroupMember ztJsonReadStart(const GroupMember*) {
  return GroupMember{.joinedAt = currentEpochMillis()};
}

Group ztJsonReadStart(const Group*) {
  // One clock reading serves both fields, so a group lacking both times gets equal ones.
  const std::int64_t now = currentEpochMillis();
  return Group{.createdAt = now, .updatedAt = now};
}

void validateReceivedGroup(const Group& group) {
  auto bounded = [](std::string_view field, std::string_view text, std::size_t cap) {
    common::checkPeerText(field, text, cap);
  };
  if (group.id.empty()) throw std::invalid_argument("group id is empty");
  bounded("id", group.id, kMaxGroupIdBytes);
  bounded("name", group.name, kMaxGroupNameBytes);
  bounded("ownerFingerprint", group.ownerFingerprint, common::kMaxFingerprintBytes);
  if (group.version < 1) throw std::invalid_argument("group version below 1");
  if (group.members.size() > kMaxGroupMembers) throw std::invalid_argument("too many members");
  // The views point into the group's own strings, which outlive the set, so nothing is copied.
  std::set<std::string_view> seen;
  int owners = 0;
  for (const GroupMember& m : group.members) {
    if (m.fingerprint.empty()) throw std::invalid_argument("member without fingerprint");
    bounded("fingerprint", m.fingerprint, common::kMaxFingerprintBytes);
    bounded("alias", m.alias, kMaxGroupAliasBytes);
    if (m.peerIp) bounded("peerIp", *m.peerIp, kMaxGroupIpBytes);
    // insert reports false for a fingerprint already seen, which rejects the second entry even if
    // its alias or role differs.
    if (!seen.insert(m.fingerprint).second) throw std::invalid_argument("repeated member");
    if (m.role == GroupMemberRole::owner) {
      ++owners;
      if (m.fingerprint != group.ownerFingerprint) {
        throw std::invalid_argument("owner role on a member that is not the owner");
      }
    }
  }
  // The loop ties an owner role to ownerFingerprint; this adds that there is one. Two plain
  // members leave owners at 0 and throw, while an empty list skips the check.
  if (!group.members.empty() && (owners != 1 || !group.hasMember(group.ownerFingerprint))) {
    throw std::invalid_argument("owner is not a member marked owner");
  }
}

const Group* GroupState::find(const std::string& id) const {
  const auto it = groups.find(id);
  return it == groups.end() ? nullptr : &it->second;
}

std::vector<Group> GroupState::list() const {
  std::vector<Group> out;
  out.reserve(order.size());
  // at throws if an id in order has no group, so the two containers must hold the same ids.
  for (const std::string& id : order) out.push_back(groups.at(id));
  return out;
}

GroupState GroupState::with(Group group) const {
  GroupState next = *this;
  next.put(std::move(group));
  return next;
}

void GroupState::put(Group group) {
  // Must run before the insert, after which the id would be found and never reach order.
  if (!groups.contains(group.id)) order.push_back(group.id);
  // The key is copied out first because group, with its id, is moved in the same call.
  std::string id = group.id;
  groups.insert_or_assign(std::move(id), std::move(group));
}

GroupState GroupState::without(const std::string& id) const {
  GroupState next = *this;
  if (next.groups.erase(id) > 0) std::erase(next.order, id);
  // A selection must not outlive its group; it is cleared even when the id was not stored.
  if (next.selectedGroupId == id) next.selectedGroupId.reset();
  return next;
}

}  // namespace zt::app
