/*
 * Sends files to a group as one session for each reachable member, and tracks them together in an
 * aggregate, which is both the notifier state and what gets stored. sendGroupFiles records the
 * aggregate, adds the chat messages, then starts the sessions, in that order, because later steps
 * look both up by id. Session callbacks come back through registerTargetSession and
 * handleSessionStatus, which copy the aggregate, change the copy and put it back with replace.
 * After each terminal status, syncAggregateMessageDeliveries settles the chat messages once the
 * aggregate is no longer sending.
 */
#include "app/provider/group/group_file_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <map>

#include "app/model/chat/chat_message.h"
#include "app/model/nearby/device_capability.h"
#include "app/provider/chat/chat_group_actions.h"
#include "app/provider/chat/chat_send_delegate.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/group/group_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/util/folder_root.h"
#include "common/util/logger.h"
#include "platform/crypto/uuid.h"

namespace zt::app {

using common::SessionStatus;
using platform::json::Json;

namespace {

const common::Logger kLog("Zentrove.GroupFileService");

// Asks for the notifier on each call instead of keeping it, so only the Ref has to outlive this
// object.
class NotifierSender final : public GroupFileSender {
 public:
  explicit NotifierSender(platform::state::Ref& ref) : _ref(ref) {}
  asio::awaitable<std::string> startSession(std::vector<CrossFile> files, common::Device target,
                                            StartSessionOptions options) override {
    auto starting = _ref.notifier(sendProvider)
                        .startSession(std::move(files), std::move(target), std::move(options));
    co_return co_await std::move(starting);
  }
  void cancelSession(const std::string& sessionId) override {
    _ref.notifier(sendProvider).cancelSession(sessionId);
  }

 private:
  platform::state::Ref& _ref;
};

// The first path segment all names share ("photos" of "photos/a.jpg"), or none.
std::optional<std::string> folderRootName(const std::vector<CrossFile>& files) {
  common::FolderRoot root;
  for (const CrossFile& f : files) root.add(f.name);
  return std::move(root).result();
}

}  // namespace

std::shared_ptr<GroupFileSender> sendNotifierGroupFileSender(platform::state::Ref& ref) {
  return std::make_shared<NotifierSender>(ref);
}

GroupFileService::GroupFileService(platform::state::Container& container,
                                   PersistenceService& persistence, PersistenceWriter writer)
    : _c(container), _persistence(persistence), _writer(std::move(writer)) {
  setState(buildPersistedState());
}

// Loads the stored transfers, turns pending sessions into interrupted ones and writes the outcome
// back, so that store and state agree. It returns the state without setting it, which is left to
// the constructor and reloadFromPersistence.
GroupFileTransferState GroupFileService::buildPersistedState() {
  GroupFileTransferState state;
  for (const Json& stored : _persistence.getGroupFileTransfers()) {
    // The try sits inside the loop: one unreadable entry is logged and left out of both the state
    // and the list written back, and the others still load.
    try {
      state =
          state.with(groupFileTransferAggregateFromJson(stored).withInterruptedPendingSessions());
    } catch (const std::exception& e) {
      kLog.warning("Stored group file transfer unreadable", e.what());
    }
  }
  std::vector<Json> list;
  // Relies on each id in order having its aggregate; at() throws otherwise.
  for (const std::string& id : state.order) list.push_back(toJson(state.aggregates.at(id)));
  // The write captures this pointer and not the service, so it needs the persistence service to be
  // alive when it runs, but not this object.
  PersistenceService* persistence = &_persistence;
  // The list is moved into the job as a snapshot, so later changes to the state cannot alter a
  // write already handed over.
  _writer.start(
      [persistence, list = std::move(list)]() mutable {
        persistence->setGroupFileTransfers(std::move(list));
      },
      [](std::exception_ptr error) {
        kLog.warning("Storing group file transfers failed", common::describeException(error));
      });
  return state;
}

void GroupFileService::reloadFromPersistence() {
  // Replaces the state in memory whole. Transfers that persist left out because of the storage
  // limit are gone after this.
  setState(buildPersistedState());
}

void GroupFileService::persist() {
  // Pointers into the current state, good only because nothing sets a new state before the list
  // below is built.
  std::vector<const GroupFileTransferAggregate*> all;
  for (const auto& [id, a] : state().aggregates) all.push_back(&a);
  // Newest first, so that the cut below drops the oldest. Being stable, the sort leaves transfers
  // of the same millisecond in the map's order.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto* a, const auto* b) { return a->createdAt > b->createdAt; });
  // Only the stored list is cut. With one transfer over the limit, the oldest is missing from the
  // store but stays in memory.
  if (all.size() > kStoredGroupFileTransfers) all.resize(kStoredGroupFileTransfers);
  std::vector<Json> list;
  for (const auto* a : all) list.push_back(toJson(*a));
  PersistenceService* persistence = &_persistence;
  _writer.start(
      [persistence, list = std::move(list)]() mutable {
        persistence->setGroupFileTransfers(std::move(list));
      },
      [](std::exception_ptr error) {
        kLog.warning("Storing group file transfers failed", common::describeException(error));
      });
}

void GroupFileService::replace(GroupFileTransferAggregate aggregate) {
  // The state is set first because persist reads it back; the other way round, the store would lag
  // one change behind.
  setState(state().with(std::move(aggregate)));
  persist();
}

void GroupFileService::registerTargetSession(const std::string& aggregateId,
                                             const std::string& fingerprint,
                                             const std::string& sessionId) {
  const GroupFileTransferAggregate* found = state().find(aggregateId);
  // An unknown aggregate is ignored, as in the other callbacks, so a late report after a reload
  // does no harm.
  if (found == nullptr) return;
  // Changes are made on a copy and put back whole. The found pointer leads into the old state and
  // must not be used after replace.
  GroupFileTransferAggregate next = *found;
  next.sessionByFingerprint[fingerprint] = sessionId;
  replace(std::move(next));
}

// The parameters are values, because a coroutine can outlive the references its caller would pass.
asio::awaitable<void> GroupFileService::handleSessionStatus(std::string aggregateId,
                                                            std::optional<std::string> error,
                                                            std::string fingerprint,
                                                            std::string sessionId,
                                                            SessionStatus status) {
  const GroupFileTransferAggregate* found = state().find(aggregateId);
  if (found == nullptr) co_return;
  GroupFileTransferAggregate next = *found;
  // The id is empty when the session failed to start; an id registered earlier is then kept.
  if (!sessionId.empty()) next.sessionByFingerprint[fingerprint] = sessionId;
  next.sessionStatusByFingerprint[fingerprint] = status;
  const GroupFileFailureReason reason = classifyGroupFileFailureReason(error, status);
  // A reason of none writes nothing, so a reason recorded before stays.
  if (reason != GroupFileFailureReason::none) next.failureReasonByFingerprint[fingerprint] = reason;
  replace(std::move(next));
  // Must follow replace, since it computes the delivery from the state just set.
  co_await syncAggregateMessageDeliveries(aggregateId);
}

void GroupFileService::markTargetUnavailable(const std::string& aggregateId,
                                             const std::string& fingerprint, bool unsupported) {
  const GroupFileTransferAggregate* found = state().find(aggregateId);
  if (found == nullptr) return;
  GroupFileTransferAggregate next = *found;
  // The reason and the fingerprint list are two records of the same fact and are changed together
  // here.
  next.failureReasonByFingerprint[fingerprint] =
      unsupported ? GroupFileFailureReason::unsupported : GroupFileFailureReason::offline;
  (unsupported ? next.unsupportedFingerprints : next.offlineFingerprints).push_back(fingerprint);
  replace(std::move(next));
}

asio::awaitable<void> GroupFileService::syncAggregateMessageDeliveries(std::string aggregateId) {
  const GroupFileTransferAggregate* found = state().find(aggregateId);
  if (found == nullptr) co_return;
  const ChatMessageDelivery delivery = found->computeDelivery();
  // While the aggregate is still sending, the messages stay as they are; a later terminal status
  // calls this again.
  if (delivery == ChatMessageDelivery::sending) co_return;
  // Ids are gathered before the first await, because found may no longer be valid once other work
  // has changed the state. Repeats are dropped: three files of one folder share a message id and
  // give one finalize, while three loose files give three.
  std::vector<std::string> messageIds;
  for (const GroupFileTransferItem& item : found->items) {
    if (std::find(messageIds.begin(), messageIds.end(), item.messageId) == messageIds.end()) {
      messageIds.push_back(item.messageId);
    }
  }
  for (const std::string& id : messageIds) {
    FinalizeChatMessageDeliveryAction finalize(id, delivery);
    auto finalizing = _c.dispatchAsync(chatProvider, std::move(finalize));
    co_await std::move(finalizing);
  }
}

// Runs one member's session from start to outcome. It is spawned detached, so it takes everything
// by value and reports through the aggregate, with no result for sendGroupFiles.
asio::awaitable<void> GroupFileService::runMemberSession(std::string aggregateId,
                                                         std::vector<CrossFile> files,
                                                         common::Device device,
                                                         GroupFileTransferContext context,
                                                         std::vector<std::string> fileIds) {
  // Copied out first, because device is moved into startSession while the callbacks and the error
  // path still need the fingerprint.
  const std::string fingerprint = device.fingerprint;
  StartSessionOptions options;
  options.groupContext = platform::json::JsonObject{toJson(context)};
  // The members all get the same file ids, those of the aggregate's items.
  options.fixedFileIds = std::move(fileIds);
  // sendGroupFiles has already added the messages for the whole group; registering them for each
  // session would show them once per member.
  options.registerChatMessages = false;
  // Both callbacks capture this, so the service has to outlive the sessions it starts.
  options.onSessionStarted = [this, aggregateId, fingerprint](const std::string& sessionId) {
    registerTargetSession(aggregateId, fingerprint, sessionId);
  };
  // A plain lambda that returns the awaitable of handleSessionStatus. Since that coroutine owns
  // its arguments, it does not depend on the captures once the lambda has returned.
  options.onTerminalStatus = [this, aggregateId, fingerprint](
                                 std::string sessionId, SessionStatus status,
                                 std::optional<std::string> error) -> asio::awaitable<void> {
    return handleSessionStatus(aggregateId, std::move(error), fingerprint, std::move(sessionId),
                               status);
  };
  std::shared_ptr<GroupFileSender> sender = _c.read(groupFileSenderProvider);
  bool failed = false;
  try {
    auto starting = sender->startSession(std::move(files), std::move(device), std::move(options));
    co_await std::move(starting);
  } catch (const std::exception& e) {
    kLog.warning("Group file session failed to start fp=" + fingerprint, e.what());
    failed = true;
  }
  // A co_await is not allowed inside a catch handler, so the failure is carried out in a flag.
  // Without this call the member would be left with no status at all.
  if (failed) {
    co_await handleSessionStatus(aggregateId, std::nullopt, fingerprint, "",
                                 SessionStatus::finishedWithErrors);
  }
}

asio::awaitable<GroupFileSendResult> GroupFileService::sendGroupFiles(std::vector<CrossFile> files,
                                                                      std::string groupId) {
  // Decided before the group lookup: no files means an empty result with no aggregate id, even for
  // an unknown group.
  if (files.empty()) co_return GroupFileSendResult{};
  const Group* held = _c.read(groupProvider).find(groupId);
  if (held == nullptr) throw std::runtime_error("Group not found: " + groupId);
  // A copy, since the group is used again after the await below and the provider may hold another
  // state by then.
  const Group group = *held;
  // This device's own fingerprint, used below to leave it out of the targets.
  const std::string me = _c.read(persistenceProvider).get().securityContext().certificateHash;
  std::map<std::string, common::Device> nearby;
  for (const auto& [key, device] : _c.read(nearbyDevicesProvider).allDevices()) {
    if (!device.fingerprint.empty()) nearby.insert_or_assign(device.fingerprint, device);
  }
  const std::string aggregateId = platform::crypto::generateUuidV4();
  std::optional<std::string> sharedMessageId;
  // Files under one common folder become a single message: "photos/a.jpg" and "photos/b.jpg" share
  // an id, while "a.jpg" and "b.jpg" get one each.
  if (folderRootName(files)) sharedMessageId = platform::crypto::generateUuidV4();

  GroupFileTransferAggregate aggregate{.id = aggregateId,
                                       .groupId = group.id,
                                       .groupName = group.name,
                                       .memberCount = static_cast<int>(group.members.size()),
                                       .createdAt = currentEpochMillis()};
  std::vector<std::string> fileIds;
  std::vector<std::string> messageIds;
  for (const CrossFile& f : files) {
    GroupFileTransferItem item{
        .fileId = platform::crypto::generateUuidV4(),
        .messageId = sharedMessageId.value_or(platform::crypto::generateUuidV4()),
        .fileName = f.name,
        .fileSize = f.size,
        .filePath = f.path};
    // fileIds and messageIds follow the order of files, so the same index means the same file in
    // all three lists.
    fileIds.push_back(item.fileId);
    messageIds.push_back(item.messageId);
    aggregate.items.push_back(std::move(item));
  }
  for (const GroupMember& m : group.members) {
    if (m.fingerprint == me) continue;
    aggregate.targetFingerprints.push_back(m.fingerprint);
    aggregate.memberAliasByFingerprint[m.fingerprint] = m.alias;
  }
  // Taken before the aggregate is moved away on the next line.
  const std::vector<std::string> targets = aggregate.targetFingerprints;
  // Has to come before the sessions start, because their callbacks drop reports for an aggregate
  // they cannot find.
  replace(std::move(aggregate));

  std::vector<OutgoingChatFile> shown;
  for (const CrossFile& f : files) shown.push_back(outgoingChatFileOf(f));
  AddOutgoingGroupFileMessagesAction add(
      GroupFileMessages{.aggregateId = aggregateId,
                        .groupId = group.id,
                        .groupName = group.name,
                        .memberCount = static_cast<int>(group.members.size()),
                        .files = std::move(shown),
                        .fileIds = fileIds,
                        .messageIds = messageIds});
  auto adding = _c.dispatchAsync(chatProvider, std::move(add));
  // The messages must be in the chat before a delivery can be settled for them.
  co_await std::move(adding);

  const GroupFileTransferContext context{
      .groupId = group.id,
      .groupName = group.name,
      .memberCount = static_cast<std::int64_t>(group.members.size()),
      .ownerFingerprint = group.ownerFingerprint};
  GroupFileSendResult result{.aggregateId = aggregateId};
  // Each target lands in exactly one of the three result lists.
  for (const std::string& fingerprint : targets) {
    const auto found = nearby.find(fingerprint);
    if (found == nearby.end()) {
      result.offlineFingerprints.push_back(fingerprint);
      markTargetUnavailable(aggregateId, fingerprint, false);
    } else if (!supportsDeviceCapability(found->second, DeviceCapability::groupFileTransferV1)) {
      result.unsupportedFingerprints.push_back(fingerprint);
      markTargetUnavailable(aggregateId, fingerprint, true);
    } else {
      // Started means that a session was launched for the member; if it then fails to start, that
      // shows in the aggregate and not in this result.
      result.startedFingerprints.push_back(fingerprint);
      // The sessions run side by side and are not awaited, so one slow member does not delay the
      // others. Each gets its own copy of the file list and the device.
      asio::co_spawn(_c.home().executor(),
                     runMemberSession(aggregateId, files, found->second, context, fileIds),
                     asio::detached);
    }
  }
  // With two targets that are both offline no session exists and no callback will come, so this
  // call is the one that can settle the messages.
  co_await syncAggregateMessageDeliveries(aggregateId);
  co_return result;
}

void GroupFileService::cancelTransfer(const std::string& aggregateId) {
  const GroupFileTransferAggregate* found = state().find(aggregateId);
  if (found == nullptr) return;
  // Ids are collected first and cancelled afterwards, because a cancel may change the state that
  // found points into.
  std::vector<std::string> sessions;
  for (const auto& [fingerprint, sessionId] : found->sessionByFingerprint) {
    const auto status = found->sessionStatusByFingerprint.find(fingerprint);
    // No status means a session that was registered but has not reported an end. Given one member
    // without a status, one sending and one in a state not listed here, the first two are
    // cancelled. Members without a session id are not visited.
    if (status == found->sessionStatusByFingerprint.end() ||
        status->second == SessionStatus::waiting || status->second == SessionStatus::sending ||
        status->second == SessionStatus::finishedWithErrors) {
      sessions.push_back(sessionId);
    }
  }
  std::shared_ptr<GroupFileSender> sender = _c.read(groupFileSenderProvider);
  for (const std::string& id : sessions) sender->cancelSession(id);
}

}  // namespace zt::app
