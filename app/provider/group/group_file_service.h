#pragma once
// GroupFileService: sends chosen files to every other member of a group. The send is one
// GroupFileTransferAggregate, shown once in the group conversation; one ordinary send session
// starts per member that is online and takes group files, all with the same file ids, and each
// session's outcome is folded into the aggregate and, once nobody is pending, into the chat
// messages. The 50 newest aggregates are kept in the chat archive; a send cut short by a quit
// reads back with its pending members interrupted (and the chat's start-up repair fails its
// messages).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/group/group_file_transfer.h"
#include "app/model/send/cross_file.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/model/device.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

namespace asio = boost::asio;

inline constexpr std::size_t kStoredGroupFileTransfers = 50;

// Where the member sessions run: the send notifier in the program, a fake in tests.
class GroupFileSender {
 public:
  virtual ~GroupFileSender() = default;
  virtual asio::awaitable<std::string> startSession(std::vector<CrossFile> files,
                                                    common::Device target,
                                                    StartSessionOptions options) = 0;
  virtual void cancelSession(const std::string& sessionId) = 0;
};

std::shared_ptr<GroupFileSender> sendNotifierGroupFileSender(platform::state::Ref& ref);
inline const platform::state::Provider<std::shared_ptr<GroupFileSender>> groupFileSenderProvider{
    sendNotifierGroupFileSender};

class GroupFileService : public platform::state::Notifier<GroupFileTransferState> {
 public:
  GroupFileService(platform::state::Container& container, PersistenceService& persistence,
                   PersistenceWriter writer);

  // std::runtime_error "Group not found: <id>" for a group not held.
  asio::awaitable<GroupFileSendResult> sendGroupFiles(std::vector<CrossFile> files,
                                                      std::string groupId);
  void cancelTransfer(const std::string& aggregateId);
  void reloadFromPersistence();

 private:
  GroupFileTransferState buildPersistedState();
  void persist();
  void replace(GroupFileTransferAggregate aggregate);
  void registerTargetSession(const std::string& aggregateId, const std::string& fingerprint,
                             const std::string& sessionId);
  asio::awaitable<void> handleSessionStatus(std::string aggregateId,
                                            std::optional<std::string> error,
                                            std::string fingerprint, std::string sessionId,
                                            common::SessionStatus status);
  void markTargetUnavailable(const std::string& aggregateId, const std::string& fingerprint,
                             bool unsupported);
  asio::awaitable<void> syncAggregateMessageDeliveries(std::string aggregateId);
  asio::awaitable<void> runMemberSession(std::string aggregateId, std::vector<CrossFile> files,
                                         common::Device device, GroupFileTransferContext context,
                                         std::vector<std::string> fileIds);

  platform::state::Container& _c;
  PersistenceService& _persistence;
  PersistenceWriter _writer;
};

inline const platform::state::NotifierProvider<GroupFileService> groupFileProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<GroupFileService>(ref, ref.read(persistenceProvider).get(),
                                                ref.read(persistenceWriterProvider));
    }};

}  // namespace zt::app
