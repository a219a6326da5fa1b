#pragma once
// GroupService: the one place where this device's copies of its groups are created, replaced
// and removed, and from where they are written to the group store (each change writes the one
// group it changes). The state is published before the write starts, so readers see a change at
// once even when the write later fails (the failure reaches the caller). Groups that peers ask
// this device to keep are counted: a peer, and all peers together, can make it hold only so
// many. Runs on the core loop.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/group/group.h"
#include "app/provider/persistence/persistence_provider.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

// Who asks this device to keep a group: the fingerprints the request names (the sender, the
// owner it claims) and the address it came from.
struct GroupPeer {
  std::vector<std::string> fingerprints{};
  std::string address{};
};

class GroupService : public platform::state::Notifier<GroupState> {
 public:
  // Far above what one user takes part in; each held group costs memory and a file.
  static constexpr std::size_t kMaxHeldGroups = 128;
  static constexpr std::size_t kMaxGroupsPerPeer = 32;

  GroupService(PersistenceService& persistence, PersistenceWriter writer);

  // The creator first (owner), then the chosen members in order; a repeated fingerprint keeps
  // its first place and takes the later entry. Version 1, name trimmed.
  asio::awaitable<Group> createGroup(std::vector<GroupMember> members, std::string name,
                                     std::string creatorAlias, std::string creatorFingerprint,
                                     std::optional<std::string> creatorIp);
  asio::awaitable<void> upsertGroup(Group group);
  // Why a group that a peer asks for would be refused here, or nothing: a held id is always
  // let in (its copy is replaced), a new one only while this device holds fewer than
  // kMaxHeldGroups groups and fewer than kMaxGroupsPerPeer of that peer's: owned by one of
  // its fingerprints, whose owner was recorded at its address, or (until a restart) stored
  // at its request.
  std::optional<std::string> peerGroupRefusal(const std::string& groupId,
                                              const GroupPeer& peer) const;
  // upsertGroup for a group a peer asks for; throws common::PeerInputError (too large) with
  // the refusal.
  asio::awaitable<void> upsertPeerGroup(Group group, GroupPeer peer);
  asio::awaitable<void> removeGroup(std::string groupId);
  // A local change: version + 1 even when nobody had that fingerprint.
  asio::awaitable<void> removeMember(std::string groupId, std::string fingerprint);
  // After a chat archive import.
  void reloadFromPersistence();

  static GroupState buildState(const PersistenceService& persistence);

 private:
  asio::awaitable<void> persistGroup(platform::json::Json group);
  bool requestedBy(const std::string& groupId, const GroupPeer& peer) const;

  PersistenceService& _persistence;
  PersistenceWriter _writer;
  // Who asked for the groups stored at a peer's request in this run, by group id: a stand-in
  // names no member, so only this ties it to its sender.
  std::map<std::string, GroupPeer> _requestedBy;
};

inline const platform::state::NotifierProvider<GroupService> groupProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<GroupService>(ref.read(persistenceProvider).get(),
                                            ref.read(persistenceWriterProvider));
    }};

}  // namespace zt::app
