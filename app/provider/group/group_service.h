#pragma once
// GroupService: the one place where this device's copies of its groups are created, replaced
// and removed, and from where they are written into the chat archive. The state is published
// before the write starts, so readers see a change at once even when the write later fails
// (the failure reaches the caller). Runs on the core loop.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/model/state/group/group.h"
#include "app/provider/persistence/persistence_provider.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

class GroupService : public platform::state::Notifier<GroupState> {
 public:
  GroupService(PersistenceService& persistence, PersistenceWriter writer);

  // The creator first (owner), then the chosen members in order; a repeated fingerprint keeps
  // its first place and takes the later entry. Version 1, name trimmed.
  asio::awaitable<Group> createGroup(std::vector<GroupMember> members, std::string name,
                                     std::string creatorAlias, std::string creatorFingerprint,
                                     std::optional<std::string> creatorIp);
  asio::awaitable<void> upsertGroup(Group group);
  asio::awaitable<void> removeGroup(std::string groupId);
  // A local change: version + 1 even when nobody had that fingerprint.
  asio::awaitable<void> removeMember(std::string groupId, std::string fingerprint);
  // After a chat archive import.
  void reloadFromPersistence();

  static GroupState buildState(const PersistenceService& persistence);

 private:
  asio::awaitable<void> persistGroups();

  PersistenceService& _persistence;
  PersistenceWriter _writer;
};

inline const platform::state::NotifierProvider<GroupService> groupProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<GroupService>(ref.read(persistenceProvider).get(),
                                            ref.read(persistenceWriterProvider));
    }};

}  // namespace zt::app
