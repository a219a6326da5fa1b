#pragma once
// A group: a named set of devices known by fingerprint, with exactly one owner. Every member
// keeps its own copy; the owner's is authoritative and travels whole, with a version that only
// the owner raises. The JSON here is the one format of the chat archive and the wire, so the
// same group always writes the same bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/codec.h"
#include "platform/json/read_rules.h"

namespace zt::app {

enum class GroupMemberRole { owner, admin, member };
ZT_JSON_ENUM(GroupMemberRole, owner, admin, member)
ZT_JSON_ENUM_DEFAULT(GroupMemberRole, member)

// "owner", "admin", "member"; unknown names read as member.
std::string_view groupMemberRoleName(GroupMemberRole role);
GroupMemberRole groupMemberRoleOf(std::string_view name);

struct GroupMember {
  std::string fingerprint{};
  std::string alias{};
  std::optional<std::string> peerIp{};
  GroupMemberRole role = GroupMemberRole::member;
  std::int64_t joinedAt = 0;

  GroupMember copyWith(GroupMemberRole newRole) const;
  bool operator==(const GroupMember&) const = default;
};

struct Group {
  std::string id{};
  std::string name{};
  std::string ownerFingerprint{};
  std::int64_t version = 1;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  std::vector<GroupMember> members{};

  // Keeps id and createdAt; version and updatedAt always come from the caller.
  struct Changes {
    std::optional<std::string> name{};
    std::optional<std::string> ownerFingerprint{};
    std::optional<std::vector<GroupMember>> members{};
  };
  Group copyWith(Changes changes, std::int64_t newVersion, std::int64_t newUpdatedAt) const;

  const GroupMember* memberOf(const std::string& fingerprint) const;
  bool hasMember(const std::string& fingerprint) const { return memberOf(fingerprint) != nullptr; }
  // A member-less group made on receiving a group file before the owner's first copy.
  bool isPlaceholder() const { return members.empty(); }

  bool operator==(const Group&) const = default;
};

// Every key is written, nulls included. Reading: a value of the wrong type fails; missing keys
// take their defaults (times: the time of reading); member entries that are not objects are
// skipped.
ZT_JSON_RECORD(GroupMember, (fingerprint, alias, peerIp, role, joinedAt))
ZT_JSON_READ_RULES(GroupMember, .failOnWrongType = true, .everyFieldDefaulted = true)
ZT_JSON_READ_START(GroupMember)
ZT_JSON_RECORD(Group, (id, name, ownerFingerprint, version, createdAt, updatedAt, members))
ZT_JSON_READ_RULES(Group, .failOnWrongType = true, .everyFieldDefaulted = true,
                   .skipNonObjectEntries = true)
ZT_JSON_READ_START(Group)

// A copy received from a peer, checked before it is looked at: a bounded, well-formed group
// whose members have distinct non-empty fingerprints and whose owner is a member marked owner
// (an empty member list, a dissolve, passes). Throws std::invalid_argument saying what is wrong.
inline constexpr std::size_t kMaxGroupMembers = 512;
inline constexpr std::size_t kMaxGroupIdBytes = 256;
inline constexpr std::size_t kMaxGroupIpBytes = 64;
// Every copy is kept in memory and on disk: a group at every cap stays some hundred KiB.
inline constexpr std::size_t kMaxGroupNameBytes = 256;
inline constexpr std::size_t kMaxGroupAliasBytes = 256;
void validateReceivedGroup(const Group& group);

struct GroupState {
  std::vector<std::string> order{};  // ids in insertion order
  std::map<std::string, Group> groups{};
  std::optional<std::string> selectedGroupId{};

  const Group* find(const std::string& id) const;
  // The groups in insertion order.
  std::vector<Group> list() const;
  // Replacing keeps a group's place; a new id goes last.
  GroupState with(Group group) const;
  // The same in place, for a state still being built.
  void put(Group group);
  GroupState without(const std::string& id) const;

  bool operator==(const GroupState&) const = default;
};

}  // namespace zt::app
