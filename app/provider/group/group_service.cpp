/*
 * Keeps the groups in memory as notifier state and writes each change through to persistence by
 * way of the writer. State changes first and the write follows, so readers see a change before it
 * is stored. Creation, peer copies and member removal all end in upsertGroup, while removeGroup is
 * the way out. Beside the state, _requestedBy remembers which peer brought a group, which the
 * limit per peer counts.
 */
#include "app/provider/group/group_service.h"

#include <algorithm>

#include "app/model/chat/chat_message.h"
#include "app/provider/chat/chat_media.h"
#include "app/util/group/group_log.h"
#include "common/model/peer_limits.h"
#include "platform/crypto/uuid.h"
#include "platform/json/mapper.h"

namespace zt::app {

using platform::json::Json;

// The state is built from the parameter because the base is initialised before _persistence is.
GroupService::GroupService(PersistenceService& persistence, PersistenceWriter writer)
    : Notifier(buildState(persistence)), _persistence(persistence), _writer(std::move(writer)) {}

GroupState GroupService::buildState(const PersistenceService& persistence) {
  GroupState state;
  persistence.visitGroups([&state](const Json& stored) {
    try {
      // Built in place: a copy of the state per group would cost the square of their number.
      state.put(platform::json::fromJson<Group>(stored));
    } catch (const std::exception& e) {
      // One unreadable group is skipped with a warning and the rest still load.
      groupLogger().warning("Stored group unreadable", e.what());
    }
  });
  // A stored selection counts only if its group was loaded, so the selected id always has a group
  // behind it here.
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
  // The creator goes first, as owner, and the given members follow in their order.
  std::vector<GroupMember> ordered{GroupMember{.fingerprint = creatorFingerprint,
                                               .alias = std::move(creatorAlias),
                                               .peerIp = std::move(creatorIp),
                                               .role = GroupMemberRole::owner,
                                               .joinedAt = now}};
  for (GroupMember& m : members) {
    auto same = std::find_if(ordered.begin(), ordered.end(),
                             [&](const GroupMember& o) { return o.fingerprint == m.fingerprint; });
    // A repeated fingerprint keeps its first place but takes the later entry: A, B, C, then B
    // again gives A, the second B, C.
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
  // Serialised first, because the next line moves the group into the state.
  Json stored = platform::json::toJson(group);
  setState(state().with(std::move(group)));
  auto writing = persistGroup(std::move(stored));
  co_await std::move(writing);
}

// Whether the group first came from this peer, recognised by its address or by one shared
// fingerprint. An empty address matches nothing.
bool GroupService::requestedBy(const std::string& groupId, const GroupPeer& peer) const {
  const auto found = _requestedBy.find(groupId);
  if (found == _requestedBy.end()) return false;
  const GroupPeer& asker = found->second;
  if (!peer.address.empty() && asker.address == peer.address) return true;
  return std::any_of(peer.fingerprints.begin(), peer.fingerprints.end(), [&](const auto& f) {
    return std::find(asker.fingerprints.begin(), asker.fingerprints.end(), f) !=
           asker.fingerprints.end();
  });
}

// Returns the reason for a refusal, or nothing when the group may be stored. It changes no state,
// so callers can ask before they act.
std::optional<std::string> GroupService::peerGroupRefusal(const std::string& groupId,
                                                          const GroupPeer& peer) const {
  const GroupState& now = state();
  // The limits apply to new groups only; an update to a held one passes even when the device is
  // full.
  if (now.find(groupId) != nullptr) return std::nullopt;
  if (now.groups.size() >= kMaxHeldGroups) {
    return "Too many groups on this device: at most " + std::to_string(kMaxHeldGroups);
  }
  std::size_t fromPeer = 0;
  for (const auto& [id, group] : now.groups) {
    const bool owned = std::find(peer.fingerprints.begin(), peer.fingerprints.end(),
                                 group.ownerFingerprint) != peer.fingerprints.end();
    const GroupMember* owner = group.memberOf(group.ownerFingerprint);
    const bool fromAddress =
        !peer.address.empty() && owner != nullptr && owner->peerIp == peer.address;
    // A group counts once however many of the three ties hold, so one both owned by the peer and
    // requested by it adds 1, not 2.
    if (owned || fromAddress || requestedBy(id, peer)) ++fromPeer;
  }
  if (fromPeer >= kMaxGroupsPerPeer) {
    return "Too many groups from this device: at most " + std::to_string(kMaxGroupsPerPeer);
  }
  return std::nullopt;
}

asio::awaitable<void> GroupService::upsertPeerGroup(Group group, GroupPeer peer) {
  // Asked here too, so the limits hold for a caller that did not ask first; such a caller gets the
  // refusal as an exception.
  if (auto refusal = peerGroupRefusal(group.id, peer)) {
    groupLogger().warning("[GROUP] group " + group.id + " from " + peer.address +
                          " refused: " + *refusal);
    throw common::PeerInputError(*refusal, true);
  }
  // Must come before the upsert, after which the group would be found. Later updates leave the
  // first peer on record.
  if (state().find(group.id) == nullptr) _requestedBy[group.id] = std::move(peer);
  auto storing = upsertGroup(std::move(group));
  co_await std::move(storing);
}

asio::awaitable<void> GroupService::removeGroup(std::string groupId) {
  // Read before the state changes, since the new state may have dropped the selection.
  const bool wasSelected = state().selectedGroupId == groupId;
  setState(state().without(groupId));
  _requestedBy.erase(groupId);
  PersistenceService* persistence = &_persistence;
  // The task holds its own copy of the id and a plain pointer to the service, so it does not
  // depend on this object.
  auto removing = _writer.run([persistence, groupId] { persistence->removeGroup(groupId); });
  co_await std::move(removing);
  if (wasSelected) {
    auto clearing = _writer.run([persistence] { persistence->setSelectedGroupId(); });
    co_await std::move(clearing);
  }
}

asio::awaitable<void> GroupService::removeMember(std::string groupId, std::string fingerprint) {
  const Group* group = state().find(groupId);
  if (group == nullptr) co_return;
  // Works on a copy of the members; the held group stays untouched until upsertGroup replaces it.
  std::vector<GroupMember> members = group->members;
  std::erase_if(members, [&](const GroupMember& m) { return m.fingerprint == fingerprint; });
  // The version rises by one, say from 4 to 5, so the result counts as newer than the copy it came
  // from. This happens even if the fingerprint matched nobody.
  Group next =
      group->copyWith({.members = std::move(members)}, group->version + 1, currentEpochMillis());
  auto storing = upsertGroup(std::move(next));
  co_await std::move(storing);
}

void GroupService::reloadFromPersistence() {
  // Replaces the whole state, selection included, by what is stored; _requestedBy is left as it
  // is.
  setState(buildState(_persistence));
}

// Takes the JSON by value so that it stays alive while the coroutine is suspended.
asio::awaitable<void> GroupService::persistGroup(Json group) {
  PersistenceService* persistence = &_persistence;
  auto writing =
      _writer.run([persistence, stored = std::move(group)] { persistence->putGroup(stored); });
  co_await std::move(writing);
}

}  // namespace zt::app
