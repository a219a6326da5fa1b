#include "app/model/group/group.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/model/chat/chat_json_reader.h"
#include "app/model/chat/chat_message.h"
#include "common/model/peer_limits.h"

namespace zt::app {

using platform::json::Json;

std::string_view groupMemberRoleName(GroupMemberRole role) {
  switch (role) {
    case GroupMemberRole::owner:
      return "owner";
    case GroupMemberRole::admin:
      return "admin";
    case GroupMemberRole::member:
      break;
  }
  return "member";
}

GroupMemberRole groupMemberRoleOf(std::string_view name) {
  if (name == "owner") return GroupMemberRole::owner;
  if (name == "admin") return GroupMemberRole::admin;
  return GroupMemberRole::member;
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

Json groupMemberToJson(const GroupMember& member) {
  Json object = Json::object();
  object["fingerprint"] = member.fingerprint;
  object["alias"] = member.alias;
  object["peerIp"] = member.peerIp ? Json(*member.peerIp) : Json(nullptr);
  object["role"] = std::string(groupMemberRoleName(member.role));
  object["joinedAt"] = member.joinedAt;
  return object;
}

Json groupToJson(const Group& group) {
  Json object = Json::object();
  object["id"] = group.id;
  object["name"] = group.name;
  object["ownerFingerprint"] = group.ownerFingerprint;
  object["version"] = group.version;
  object["createdAt"] = group.createdAt;
  object["updatedAt"] = group.updatedAt;
  Json members = Json::array();
  for (const GroupMember& m : group.members) members.push_back(groupMemberToJson(m));
  object["members"] = std::move(members);
  return object;
}

GroupMember groupMemberFromJson(const Json& json) {
  const chat_json::Reader reader(json, "GroupMember");
  GroupMember member;
  member.fingerprint = reader.optionalText("fingerprint").value_or("");
  member.alias = reader.optionalText("alias").value_or("");
  member.peerIp = reader.optionalText("peerIp");
  member.role = groupMemberRoleOf(reader.optionalName("role").value_or(""));
  member.joinedAt = reader.optionalInteger("joinedAt").value_or(currentEpochMillis());
  return member;
}

Group groupFromJson(const Json& json) {
  const chat_json::Reader reader(json, "Group");
  Group group;
  const std::int64_t now = currentEpochMillis();
  group.id = reader.optionalText("id").value_or("");
  group.name = reader.optionalText("name").value_or("");
  group.ownerFingerprint = reader.optionalText("ownerFingerprint").value_or("");
  group.version = reader.optionalInteger("version").value_or(1);
  group.createdAt = reader.optionalInteger("createdAt").value_or(now);
  group.updatedAt = reader.optionalInteger("updatedAt").value_or(now);
  if (const Json* members = reader.optionalArray("members")) {
    for (const Json& entry : *members) {
      if (entry.is_object()) group.members.push_back(groupMemberFromJson(entry));
    }
  }
  return group;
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
  std::set<std::string_view> seen;
  int owners = 0;
  for (const GroupMember& m : group.members) {
    if (m.fingerprint.empty()) throw std::invalid_argument("member without fingerprint");
    bounded("fingerprint", m.fingerprint, common::kMaxFingerprintBytes);
    bounded("alias", m.alias, kMaxGroupAliasBytes);
    if (m.peerIp) bounded("peerIp", *m.peerIp, kMaxGroupIpBytes);
    if (!seen.insert(m.fingerprint).second) throw std::invalid_argument("repeated member");
    if (m.role == GroupMemberRole::owner) {
      ++owners;
      if (m.fingerprint != group.ownerFingerprint) {
        throw std::invalid_argument("owner role on a member that is not the owner");
      }
    }
  }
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
  for (const std::string& id : order) out.push_back(groups.at(id));
  return out;
}

GroupState GroupState::with(Group group) const {
  GroupState next = *this;
  next.put(std::move(group));
  return next;
}

void GroupState::put(Group group) {
  if (!groups.contains(group.id)) order.push_back(group.id);
  std::string id = group.id;
  groups.insert_or_assign(std::move(id), std::move(group));
}

GroupState GroupState::without(const std::string& id) const {
  GroupState next = *this;
  if (next.groups.erase(id) > 0) std::erase(next.order, id);
  if (next.selectedGroupId == id) next.selectedGroupId.reset();
  return next;
}

}  // namespace zt::app
