/*
 * Keeps a Qt-side copy of the groups, the online devices and this device's fingerprint, and turns
 * each group operation into a coroutine spawned on the container. Two watches and one posted first
 * read fill the copy, and each write to it emits snapshotChanged. An operation copies its
 * arguments into its work, run spawns that work, and the answer or the error text goes to the
 * caller's callback. After detach the operations return at once and their callbacks are not
 * called.
 */
#include "app/pages/chat/group/group_shell_bridge.h"

#include <QPointer>
#include <stdexcept>

#include "app/provider/group/create_group_flow.h"
#include "app/provider/group/group_chat_service.h"
#include "app/provider/group/group_file_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group/group_session_service.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/ui_message.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/util/logger.h"
#include "platform/qt/answer_on_qt.h"
#include "platform/qt/qt_thread.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;
namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kLog("GroupShell");

// Keeps the devices in the container's iteration order and drops their keys.
std::vector<common::Device> lanList(const NearbyDevicesState& s) {
  std::vector<common::Device> out;
  for (const auto& [key, device] : s.lanDevices()) out.push_back(device);
  return out;
}

// A failed request shows its error text as it is.
std::string failedRequest(const std::exception_ptr& failure) {
  // run hands this function to answerOnQt, so an exception thrown by an operation's work ends as
  // the error text its callback receives.
  std::string error = common::describeException(failure);
  kLog.warning("A group request failed", error);
  return error;
}

}  // namespace

GroupShellBridge::GroupShellBridge(state::Container& container,
                                   std::function<void(const std::string&)> showSnack,
                                   std::function<void(const std::string&)> openConversation,
                                   QObject* parent)
    : GroupShellPort(parent),
      _container(&container),
      _showSnack(std::move(showSnack)),
      _openConversation(std::move(openConversation)) {
  const platform::CallbackTarget target = qt::qtTarget(this);
  // Each of the two watches replaces only its own field, so a change of the groups leaves the
  // devices and the fingerprint as they were.
  _subscriptions.push_back(_container->watch(
      groupProvider, [](const GroupState& s) { return s; },
      [this](const GroupState& groups) {
        _snapshot.groups = groups;
        emit snapshotChanged();
      },
      target));
  _subscriptions.push_back(_container->watch(
      nearbyDevicesProvider, [](const NearbyDevicesState& s) { return lanList(s); },
      [this](const std::vector<common::Device>& devices) {
        _snapshot.lanDevices = devices;
        emit snapshotChanged();
      },
      target));
  QPointer<QObject> self(this);
  state::Container* c = _container;
  // The first read is posted to the container's home loop, so the constructor returns before these
  // values are in the snapshot; readers learn of them through the signal that follows.
  _container->home().post([c, self] {
    GroupShellSnapshot now;
    try {
      // The order of the reads decides what survives a failure: if the devices throw, the groups
      // already read are kept, the device list and the fingerprint stay empty, and this partial
      // snapshot is still delivered.
      now.groups = *c->snapshot(groupProvider);
      now.lanDevices = lanList(*c->snapshot(nearbyDevicesProvider));
      now.selfFingerprint = c->read(persistenceProvider).get().securityContext().certificateHash;
    } catch (const std::exception& e) {
      kLog.warning("Group state missing", e.what());
    }
    if (!self) return;
    qt::postToQt(self, [self, now = std::move(now)] {
      if (auto* bridge = qobject_cast<GroupShellBridge*>(self.data())) {
        // Replaces the whole snapshot. The watches never set selfFingerprint, so it comes from
        // here alone.
        bridge->_snapshot = now;
        emit bridge->snapshotChanged();
      }
    });
  });
}

GroupShellBridge::~GroupShellBridge() {
  detach();
}

// The container is not owned, only forgotten. The last snapshot stays readable, while the null
// pointer is what turns later operations into no-ops. Calling it twice, as an explicit detach
// followed by the destructor does, changes nothing more.
void GroupShellBridge::detach() {
  _subscriptions.clear();
  _container = nullptr;
}

// Spawns the work without waiting for it. The coroutines are lambdas that read their captures
// through the closure object, so the closure is moved along and has to live until its coroutine
// ends.
template <typename Work>
void GroupShellBridge::run(Work work, GroupShellDone done) {
  if (!_container) return;
  _container->spawnDetached(
      qt::answerOnQt(std::move(work), QPointer<QObject>(this), std::move(done), failedRequest));
}

void GroupShellBridge::createGroup(
    std::string name, std::vector<common::Device> devices,
    std::function<void(std::optional<GroupCreation>, std::string error)> done) {
  state::Container* c = _container;
  if (!c) return;
  // The work returns nothing, so it leaves its outcome in this shared object, which both the
  // coroutine and the callback keep alive. The callback reads it only when there is no error; a
  // failure gives nullopt and the text instead.
  auto result = std::make_shared<GroupCreation>();
  auto work = [c, name, devices, result]() -> asio::awaitable<void> {
    auto creating = createGroupConversation(*c, name, devices);
    const CreatedGroup created = co_await std::move(creating);
    *result = GroupCreation{.conversationId = created.conversationId,
                            .reached = created.reached,
                            .pushed = created.pushed,
                            .skipped = created.skipped};
  };
  run(std::move(work), [result, done](std::optional<std::string> error) {
    if (error)
      done(std::nullopt, *error);
    else
      done(*result, {});
  });
}

// Forms the whole body of an operation and expects a parameter named done. CALL is pasted into the
// lambda, so [=] copies the parameters it names, and they outlive the caller's frame. The
// container is copied to a local first; using the member inside would capture this and tie the
// work to the bridge's lifetime. The local shared_ptr keeps the session service alive across the
// await.
#define ZT_GROUP_SESSION_CALL(CALL)                                               \
  state::Container* c = _container;                                               \
  if (!c) return;                                                                 \
  auto work = [=]() -> asio::awaitable<void> {                                    \
    std::shared_ptr<GroupSessionService> session = c->read(groupSessionProvider); \
    auto running = session->CALL;                                                 \
    co_await std::move(running);                                                  \
  };                                                                              \
  run(std::move(work), std::move(done));

void GroupShellBridge::renameGroup(std::string groupId, std::string name, GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(renameGroup(groupId, name))
}
void GroupShellBridge::setMemberRole(std::string groupId, std::string fingerprint,
                                     GroupMemberRole role, GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(setMemberRole(groupId, fingerprint, role))
}
void GroupShellBridge::kickMember(std::string groupId, std::string fingerprint,
                                  GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(kickMember(groupId, fingerprint))
}
void GroupShellBridge::addMembers(std::vector<common::Device> devices, std::string groupId,
                                  GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(addMembers(devices, groupId))
}
void GroupShellBridge::transferOwnership(std::string groupId, std::string fingerprint,
                                         GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(transferOwnership(groupId, fingerprint))
}
void GroupShellBridge::dissolveGroup(std::string groupId, GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(dissolveGroup(groupId))
}
void GroupShellBridge::leaveGroup(std::string groupId, GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(leaveGroup(groupId))
}
void GroupShellBridge::syncGroup(std::string groupId, GroupShellDone done) {
  ZT_GROUP_SESSION_CALL(syncGroup(groupId))
}

#undef ZT_GROUP_SESSION_CALL

void GroupShellBridge::sendGroupText(std::string groupId, std::string text, GroupShellDone done) {
  state::Container* c = _container;
  if (!c) return;
  auto work = [c, groupId, text]() -> asio::awaitable<void> {
    // Held in the coroutine for the same reason as the session above: the service must outlast the
    // suspended send.
    std::shared_ptr<GroupChatService> chat = c->read(groupChatProvider);
    auto sending = chat->sendGroupText(groupId, text);
    co_await std::move(sending);
  };
  run(std::move(work), std::move(done));
}

// Succeeds once at least one member's transfer started. With three members of whom one started,
// done gets no error; with none started it gets the offline text.
void GroupShellBridge::sendGroupFiles(std::vector<CrossFile> files, std::string groupId,
                                      GroupShellDone done) {
  state::Container* c = _container;
  if (!c) return;
  auto work = [c, files, groupId]() -> asio::awaitable<void> {
    auto sending = c->notifier(groupFileProvider).sendGroupFiles(files, groupId);
    const GroupFileSendResult result = co_await std::move(sending);
    // The messages failed with no member to take them; the user is told why.
    if (!files.empty() && result.startedFingerprints.empty()) {
      // Throwing sends this case down the same path as any other failure, through failedRequest to
      // done. An empty file list does not get here and counts as success.
      throw std::runtime_error(std::string(t().chatUi.targetDeviceOffline()));
    }
  };
  run(std::move(work), std::move(done));
}

// Without a callback the request is dropped silently, and the same holds for showSnack.
void GroupShellBridge::openConversation(std::string conversationId) {
  if (_openConversation) _openConversation(conversationId);
}

void GroupShellBridge::showSnack(const std::string& message) {
  if (_showSnack) _showSnack(simplifyUiMessage(message));
}

}  // namespace zt::app
