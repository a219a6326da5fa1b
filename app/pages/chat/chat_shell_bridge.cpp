/*
 * Copies state from the container into two values held on the Qt thread, a snapshot and the
 * transfers, and turns requests from the views into work on the container's home loop. Watches and
 * the progress feed deliver changes, which publish and publishTransfers apply before they emit a
 * signal. Requests go the other way: a coroutine or a posted function captures the container
 * pointer and its arguments by value, runs on the core loop, and posts an answer back through a
 * guarded pointer to the bridge. The constructor sets the watches before it reads the first
 * values, and detach must run before the container goes.
 */
#include "app/pages/chat/chat_shell_bridge.h"

#include <QPointer>
#include <boost/asio/post.hpp>
#include <chrono>
#include <utility>

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/avatar/peer_avatar_cache_service.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/group/group_file_service.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/ui_message.h"
#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/receive/progress_feed.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/network/server/server_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/selection/cross_file_converters.h"
#include "app/provider/selection/pick_folder_for_send.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "app/provider/settings/settings_provider.h"
#include "app/util/blocking_pool_provider.h"
#include "app/util/native/await_reply.h"
#include "app/util/native/desktop_integration.h"
#include "app/util/native/native_providers.h"
#include "app/util/native/platform_check.h"
#include "common/util/logger.h"
#include "platform/qt/answer_on_qt.h"
#include "platform/qt/qt_thread.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;
namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kLog("ChatShell");

// Flattens the map of LAN devices into a list in the map's own order and drops the keys. It serves
// the watch, the first read and the avatar refresh, so all three see the same list.
std::vector<common::Device> lanList(const NearbyDevicesState& s) {
  std::vector<common::Device> out;
  for (const auto& [key, device] : s.lanDevices()) out.push_back(device);
  return out;
}

// Keyed by the fingerprint inside the entry, not by the cache key. An entry that is not valid is
// left out, so a peer without a usable picture has no key at all rather than an empty string. If
// two entries carry the same fingerprint, emplace keeps the first.
std::map<std::string, std::string> avatarMap(const PeerAvatarCache& cache) {
  std::map<std::string, std::string> out;
  for (const auto& [fingerprint, entry] : cache)
    if (entry.isValid()) out.emplace(entry.fingerprint, entry.avatarBase64);
  return out;
}

std::string errorText(std::exception_ptr error) {
  return common::describeException(error);
}

// A failed request shows its error text as it is.
std::string failedRequest(const std::exception_ptr& failure) {
  // The full text goes to the log and, unchanged, to the caller; showSnack is where messages get
  // shortened.
  std::string error = errorText(failure);
  kLog.warning("A chat shell request failed", error);
  return error;
}

// The type of a stored exception can only be seen by throwing it again, hence the rethrow. The
// pointer must not be null, so call this from inside a catch block with the current exception.
bool isCancel(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::dialogs::PlatformError& e) {
    return e.code() == platform::dialogs::kCanceledCode;
  } catch (...) {
    return false;
  }
}

}  // namespace

using ReceiveSessions = platform::json::LinkedMap<std::string, ReceiveSessionState>;

// No server counts as no sessions: when the server state becomes empty, the views get an empty map
// and their incoming rows go away.
ReceiveSessions receiveSessionsOf(const std::optional<ServerState>& server) {
  return server ? server->sessions : ReceiveSessions{};
}

// Runs on the Qt thread and returns before any state has arrived: the snapshot and the transfers
// hold their defaults until the first post comes back from the core loop. Views must therefore
// cope with empty values and wait for the signals.
ChatShellBridge::ChatShellBridge(state::Container& container,
                                 std::function<void(const std::string&)> showSnack, QObject* parent)
    : ChatShellPort(parent), _container(&container), _showSnack(std::move(showSnack)) {
  // Each file of a session changes state several times: the views redraw their transfer rows
  // at most once a frame, however many changes it held.
  _transfersFrame.setSingleShot(true);
  _transfersFrame.setInterval(ProgressFeed::kFrame);
  // Runs when a frame ends. With nothing held the timer stays stopped, so the next change is told
  // at once; with something held it emits once and starts another frame, which keeps a steady
  // stream of changes at one signal a frame.
  connect(&_transfersFrame, &QTimer::timeout, this, [this] {
    if (!std::exchange(_transfersHeld, false)) return;
    emit transfersChanged();
    _transfersFrame.start();
  });
  // For small values that change seldom: these deliveries go to the Qt thread without the once a
  // frame limit used for the chat and the transfers.
  const platform::CallbackTarget target = qt::qtTarget(this);
  // The chat and the transfers change with every file of a session; each delivers its whole
  // value, so the newest is delivered at most once a frame.
  _subscriptions.push_back(_container->watch(
      chatProvider,
      [this](const ChatState&) {
        // detach sets the pointer to null, so a delivery that still arrives afterwards is dropped
        // here instead of reading from a container that may be going away.
        if (!_container) return;
        // The shared snapshot, not a copy: a long history is not copied on every change.
        std::shared_ptr<const ChatState> now = _container->snapshot(chatProvider);
        // The pointer is captured by value, so the snapshot and the container share one immutable
        // chat state; a view that keeps the pointer goes on seeing the old state after the next
        // change.
        publish([now](ChatShellSnapshot& out) { out.chat = now; });
      },
      qt::latestPerFrameQtTarget(this)));
  _subscriptions.push_back(_container->watch(
      nearbyDevicesProvider, [](const NearbyDevicesState& s) { return lanList(s); },
      [this](const std::vector<common::Device>& devices) {
        publish([devices](ChatShellSnapshot& out) { out.lanDevices = devices; });
      },
      target));
  // Only the alias is taken out of the settings, since nothing else in them is shown through this
  // snapshot.
  _subscriptions.push_back(_container->watch(
      settingsProvider, [](const SettingsState& s) { return s.alias; },
      [this](const std::string& alias) {
        publish([alias](ChatShellSnapshot& out) { out.alias = alias; });
      },
      target));
  _subscriptions.push_back(_container->watch(
      profileAvatarProvider, [](const std::optional<std::string>& s) { return s; },
      [this](const std::optional<std::string>& avatar) {
        publish([avatar](ChatShellSnapshot& out) { out.avatarBase64 = avatar; });
      },
      target));
  _subscriptions.push_back(_container->watch(
      peerAvatarCacheProvider, [](const PeerAvatarCache& s) { return avatarMap(s); },
      [this](const std::map<std::string, std::string>& avatars) {
        publish([avatars](ChatShellSnapshot& out) { out.peerAvatars = avatars; });
      },
      target));

  _subscriptions.push_back(_container->watch(
      sendProvider,
      [this](const SendSessions&) {
        if (!_container) return;
        std::shared_ptr<const SendSessions> now = _container->snapshot(sendProvider);
        publishTransfers([now](ChatShellTransfers& out) { out.sendSessions = now; });
      },
      qt::latestPerFrameQtTarget(this)));
  // The session map is picked out of the server state, so it is handed over by value, unlike the
  // send sessions and group files, which are shared snapshots.
  _subscriptions.push_back(_container->watch(
      serverProvider, [](const std::optional<ServerState>& s) { return receiveSessionsOf(s); },
      [this](const ReceiveSessions& sessions) {
        publishTransfers([sessions](ChatShellTransfers& out) { out.receiveSessions = sessions; });
      },
      qt::latestPerFrameQtTarget(this)));
  _subscriptions.push_back(_container->watch(
      groupFileProvider,
      [this](const GroupFileTransferState&) {
        if (!_container) return;
        std::shared_ptr<const GroupFileTransferState> now = _container->snapshot(groupFileProvider);
        publishTransfers([now](ChatShellTransfers& out) { out.groupFiles = now; });
      },
      qt::latestPerFrameQtTarget(this)));
  _subscriptions.push_back(_container->watch(
      selectedSendingFilesProvider,
      [this](const SendSelection&) {
        if (!_container) return;
        std::shared_ptr<const SendSelection> now =
            _container->snapshot(selectedSendingFilesProvider);
        publish([now](ChatShellSnapshot& out) { out.sendSelection = now; });
      },
      target));
  watchProgress();

  // Watches report changes only: the values of now come once, after the watches are in place.
  QPointer<QObject> self(this);
  // The posted function runs on the core loop, where the bridge's members must not be touched; it
  // takes the container pointer by value and reaches the bridge again only after posting back to
  // Qt.
  state::Container* c = _container;
  _container->home().post([c, self] {
    ChatShellSnapshot now;
    // A state that cannot be made here (a program without discovery or profile) stays empty.
    auto read = [](auto fill) {
      // Each field is read in its own try, so one provider that throws leaves only its own field
      // at the default and the reads after it still run. If discovery is missing, for example,
      // lanDevices stays empty while the alias is still filled.
      try {
        fill();
      } catch (...) {
        kLog.warning("A chat shell state is missing", errorText(std::current_exception()));
      }
    };
    read([&] { now.chat = c->snapshot(chatProvider); });
    read([&] { now.lanDevices = lanList(*c->snapshot(nearbyDevicesProvider)); });
    read([&] { now.alias = c->snapshot(settingsProvider)->alias; });
    read([&] { now.avatarBase64 = *c->snapshot(profileAvatarProvider); });
    read([&] { now.peerAvatars = avatarMap(*c->snapshot(peerAvatarCacheProvider)); });
    read([&] { now.sendSelection = c->snapshot(selectedSendingFilesProvider); });
    ChatShellTransfers transfers;
    read([&] { transfers.sendSessions = c->snapshot(sendProvider); });
    read([&] { transfers.receiveSessions = receiveSessionsOf(*c->snapshot(serverProvider)); });
    read([&] { transfers.groupFiles = c->snapshot(groupFileProvider); });
    if (!self) return;
    qt::postToQt(self, [self, now = std::move(now), transfers = std::move(transfers)] {
      // The guarded pointer is null once the bridge is destroyed, and qobject_cast of null gives
      // null, so a late answer does nothing.
      if (auto* bridge = qobject_cast<ChatShellBridge*>(self.data())) {
        // The three fields are copied one by one on purpose: assigning the whole struct would wipe
        // out.progress, which the progress feed fills on its own and may already have started to
        // fill.
        bridge->publishTransfers([transfers](ChatShellTransfers& out) {
          out.sendSessions = transfers.sendSessions;
          out.receiveSessions = transfers.receiveSessions;
          out.groupFiles = transfers.groupFiles;
        });
        // Here the whole snapshot is replaced, so a field whose read failed goes back to its
        // default. New fields of the snapshot need a read above as well as a watch, or they stay
        // empty until their first change.
        bridge->publish([now](ChatShellSnapshot& out) { out = now; });
      }
    });
  });
}

// The progress of the server's notifier (sends report there too), as changes once a frame.
// The feed lives on the core loop.
struct ChatShellBridge::ProgressWatch {
  // Empty until the posted function in watchProgress has run, and still empty if that function
  // failed. Create and reset it on the core loop only.
  std::unique_ptr<ProgressFeed> feed;
};

// The holder is made here on the Qt thread and its feed later on the core loop. Storing the holder
// before the post lets detach find it and release the feed even when the feed has not been made
// yet.
void ChatShellBridge::watchProgress() {
  auto watch = std::make_shared<ProgressWatch>();
  _progressWatch = watch;
  state::Container* c = _container;
  QPointer<QObject> self(this);
  c->home().post([c, watch, self] {
    try {
      ProgressNotifier& progress = c->notifier(serverProvider).progress();
      watch->feed = std::make_unique<ProgressFeed>(
          progress, c->home().executor(), [self](ProgressChanges changes) {
            // The batch is moved once into a shared constant, so copying the callbacks on their
            // way to the Qt thread copies a pointer and not the changes. applyTo then works them
            // into the progress already held instead of replacing it.
            auto batch = std::make_shared<const ProgressChanges>(std::move(changes));
            qt::postToQt(self, [self, batch] {
              if (auto* bridge = qobject_cast<ChatShellBridge*>(self.data()))
                bridge->publishTransfers(
                    [batch](ChatShellTransfers& out) { batch->applyTo(out.progress); });
            });
          });
    } catch (...) {
      // Without the server's notifier the bridge goes on working; transfers are still listed from
      // their states, only the progress values are absent.
      kLog.warning("Transfer progress is not shown", errorText(std::current_exception()));
    }
  });
}

// Calling detach again after an earlier call is harmless: the subscriptions are already empty and
// the container pointer is null, so nothing more is posted.
ChatShellBridge::~ChatShellBridge() {
  detach();
}

void ChatShellBridge::detach() {
  // The watches go first, while the container still exists, since they were made by it.
  _subscriptions.clear();
  if (_container && _progressWatch) {
    state::Container* c = _container;
    // The holder moves into the posted function, which keeps it alive until the feed has been
    // reset on the core loop. Resetting it here would destroy the feed on the Qt thread while the
    // loop may be using it.
    std::shared_ptr<ProgressWatch> watch = std::move(_progressWatch);
    c->home().post([watch] { watch->feed.reset(); });
  }
  // From here on the requests return at their first check, without calling done. A caller that
  // waits for an answer gets none after this point.
  _container = nullptr;
}

// The change is applied before the signal, so a slot that reads snapshot() already sees the new
// value. There is no frame limit here; each call emits once.
void ChatShellBridge::publish(std::function<void(ChatShellSnapshot&)> change) {
  change(_snapshot);
  emit snapshotChanged();
}

// The data is changed at once and only the signal waits, so transfers() is current even during a
// frame. Take three changes within one frame: the first emits and starts the timer, the second and
// third only set _transfersHeld, and the timeout emits once for both. Two signals stand for three
// changes.
void ChatShellBridge::publishTransfers(std::function<void(ChatShellTransfers&)> change) {
  change(_transfers);
  // The first change after a quiet frame is told at once, later ones at the end of the frame.
  if (_transfersFrame.isActive()) {
    _transfersHeld = true;
    return;
  }
  emit transfersChanged();
  _transfersFrame.start();
}

void ChatShellBridge::selectConversation(const std::string& id, ChatShellDone done) {
  state::Container* c = _container;
  if (!c) return;
  // This lambda is itself the coroutine, so c and id live in the lambda object and not in the
  // coroutine's frame. The object is therefore moved into answerOnQt; a local one would be gone at
  // the first resume after this method returns. The other requests answered through answerOnQt
  // follow the same pattern.
  auto work = [c, id]() -> asio::awaitable<void> {
    SelectConversationAction action(id);
    auto selecting = c->dispatchAsync(chatProvider, std::move(action));
    co_await std::move(selecting);
  };
  c->spawnDetached(
      qt::answerOnQt(std::move(work), QPointer<QObject>(this), std::move(done), failedRequest));
}

void ChatShellBridge::clearSelectedConversation(const std::string& id, ChatShellDone done) {
  state::Container* c = _container;
  if (!c) return;
  auto work = [c, id]() -> asio::awaitable<void> {
    ClearSelectedConversationAction action(id);
    auto clearing = c->dispatchAsync(chatProvider, std::move(action));
    co_await std::move(clearing);
  };
  c->spawnDetached(
      qt::answerOnQt(std::move(work), QPointer<QObject>(this), std::move(done), failedRequest));
}

// done runs on the Qt thread with the conversation's id, and only on success. On failure the user
// gets a snack and done is never called, so a caller must not leave a busy state for done to
// clear.
void ChatShellBridge::ensureConversation(const common::Device& device,
                                         std::function<void(std::string id)> done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<QObject> self(this);
  // This coroutine lambda captures nothing and takes all it needs as parameters, which are copied
  // into the coroutine's frame. That is why it may be a local that dies when the method returns;
  // adding a capture would leave the coroutine with a dangling reference.
  auto run = [](state::Container* c, common::Device device, QPointer<QObject> self,
                std::function<void(std::string)> done) -> asio::awaitable<void> {
    try {
      EnsureConversationAction action(device.alias, device.fingerprint, device.ip);
      auto ensuring = c->dispatchAsync(chatProvider, std::move(action));
      std::string id = co_await std::move(ensuring);
      if (self) qt::postToQt(self, [done, id] { done(id); });
    } catch (...) {
      // Opening a device that does nothing would leave the user guessing: say why.
      const std::string error = errorText(std::current_exception());
      kLog.warning("Could not open the conversation", error);
      if (self) {
        qt::postToQt(self, [self, error] {
          if (auto* bridge = qobject_cast<ChatShellBridge*>(self.data())) bridge->showSnack(error);
        });
      }
    }
  };
  c->spawnDetached(run(c, device, self, std::move(done)));
}

void ChatShellBridge::loadOlderMessages(const std::string& id, ChatShellDone done) {
  state::Container* c = _container;
  if (!c) return;
  auto work = [c, id]() -> asio::awaitable<void> {
    LoadOlderMessagesAction action(id);
    auto loading = c->dispatchAsync(chatProvider, std::move(action));
    co_await std::move(loading);
  };
  c->spawnDetached(
      qt::answerOnQt(std::move(work), QPointer<QObject>(this), std::move(done), failedRequest));
}

// Has no callback: whatever the action changes in the chat state comes back through the chat watch
// and snapshotChanged.
void ChatShellBridge::searchMessages(const std::string& id, const std::string& query) {
  state::Container* c = _container;
  if (!c) return;
  c->home().post([c, id, query] {
    c->dispatchDetached(chatProvider, SearchConversationMessagesAction(id, query));
  });
}

void ChatShellBridge::clearSearch(const std::string& id) {
  state::Container* c = _container;
  if (!c) return;
  c->home().post([c, id] { c->dispatchDetached(chatProvider, ClearConversationSearchAction(id)); });
}

void ChatShellBridge::refreshNearbyDevices(const std::string& source, bool thenAvatars) {
  state::Container* c = _container;
  if (!c) return;
  auto run = [](state::Container* c, std::string source,
                bool thenAvatars) -> asio::awaitable<void> {
    RefreshNearbyDevicesAction refresh(true, 2, source, std::chrono::milliseconds(0));
    auto refreshing = c->dispatchAsync(std::move(refresh));
    // Awaited before the list is read, so the avatars are asked for the devices known after the
    // refresh and not for the earlier ones.
    co_await std::move(refreshing);
    if (!thenAvatars) co_return;
    std::vector<common::Device> devices = lanList(*c->snapshot(nearbyDevicesProvider));
    // Started without waiting for it. The source gets a suffix that tells the two steps apart:
    // "chat" becomes "chat/avatar".
    c->dispatchDetached(RefreshNearbyDeviceAvatarsAction(std::move(devices), source + "/avatar"));
  };
  c->spawnDetached(run(c, source, thenAvatars));
}

void ChatShellBridge::refreshAvatarIfNeeded(const common::Device& device,
                                            const std::string& source) {
  // Checked on the calling thread before anything is posted, so views may call this often for
  // devices that need no fetch.
  if (!needsAvatarFetch(device)) return;
  state::Container* c = _container;
  if (!c) return;
  c->home().post([c, device, source] {
    c->dispatchDetached(RefreshNearbyDeviceAvatarsAction({device}, source));
  });
}

void ChatShellBridge::startSession(SharedCrossFiles files, common::Device target,
                                   ChatShellDone done) {
  state::Container* c = _container;
  if (!c) return;
  // The lambda is mutable so that the files can be moved on into startSession; in a constant
  // lambda std::move would yield a const value. It gives its files away, so it can run only once.
  auto work = [c, files = std::move(files), target]() mutable -> asio::awaitable<void> {
    SendNotifier& sender = c->notifier(sendProvider);
    auto sending = sender.startSession(std::move(files), target);
    co_await std::move(sending);
  };
  c->spawnDetached(
      qt::answerOnQt(std::move(work), QPointer<QObject>(this), std::move(done), failedRequest));
}

// done gets a list in every outcome the coroutine reaches: an empty one stands for a cancelled
// dialog as well as for a failure, and only the failure is logged.
void ChatShellBridge::pickFiles(std::function<void(std::vector<CrossFile>)> done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<QObject> self(this);
  auto run = [](state::Container* c, QPointer<QObject> self,
                std::function<void(std::vector<CrossFile>)> done) -> asio::awaitable<void> {
    std::vector<CrossFile> files;
    try {
      std::shared_ptr<platform::dialogs::FileDialogService> dialogs =
          c->read(fileDialogServiceProvider);
      // The dialog service answers through a callback; awaitReply turns that callback into
      // something the coroutine can wait for. The captured shared pointer holds the service while
      // the question is open.
      auto ask = [dialogs](Reply<std::vector<platform::dialogs::DialogPickedFile>> reply) {
        dialogs->pickFiles(std::move(reply));
      };
      auto answer = awaitReply<std::vector<platform::dialogs::DialogPickedFile>>(std::move(ask));
      std::vector<platform::dialogs::DialogPickedFile> picked = co_await std::move(answer);
      for (const platform::dialogs::DialogPickedFile& p : picked) {
        PickedFile file{.path = p.path, .name = p.name, .lastModified = p.lastModified};
        // Files are converted one after another, which keeps the order in which the dialog
        // returned them.
        auto converting = CrossFileConverters::convertXFile(std::move(file));
        files.push_back(co_await std::move(converting));
      }
    } catch (...) {
      if (!isCancel(std::current_exception()))
        kLog.warning("Failed to pick files", errorText(std::current_exception()));
      // All or nothing: if three files were picked and the second fails to convert, the first is
      // dropped too and done gets an empty list, not part of the choice.
      files.clear();
    }
    if (self) qt::postToQt(self, [done, files = std::move(files)] { done(files); });
  };
  c->spawnDetached(run(c, self, std::move(done)));
}

// Unlike pickFiles, there is no partial list to clear: files is assigned only when the whole pick
// has succeeded, so after an exception it is still empty.
void ChatShellBridge::pickFolder(std::function<void(std::vector<CrossFile>)> done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<QObject> self(this);
  auto run = [](state::Container* c, QPointer<QObject> self,
                std::function<void(std::vector<CrossFile>)> done) -> asio::awaitable<void> {
    std::vector<CrossFile> files;
    try {
      auto picking = pickFolderForSend(*c);
      files = co_await std::move(picking);
    } catch (...) {
      kLog.warning("Failed to pick a folder", errorText(std::current_exception()));
    }
    if (self) qt::postToQt(self, [done, files = std::move(files)] { done(files); });
  };
  c->spawnDetached(run(c, self, std::move(done)));
}

bool ChatShellBridge::canSendFolder() const {
  return checkPlatformWithFolderSelect();
}

void ChatShellBridge::setAlias(const std::string& alias, ChatShellDone done) {
  state::Container* c = _container;
  if (!c) return;
  auto work = [c, alias]() -> asio::awaitable<void> {
    // Stored first and awaited: if storing throws, the lines below do not run, and the server does
    // not announce a name that was not saved.
    auto storing = c->notifier(settingsProvider).setAlias(alias);
    co_await std::move(storing);
    // updateProfile takes the name and the picture together, so the present picture is passed
    // along with the new name.
    const std::optional<std::string> avatar = *c->snapshot(profileAvatarProvider);
    c->notifier(serverProvider).updateProfile(alias, avatar);
  };
  c->spawnDetached(
      qt::answerOnQt(std::move(work), QPointer<QObject>(this), std::move(done), failedRequest));
}

// Passes through three places: the core loop looks up the services, the blocking pool reads the
// messages, and the Qt thread gets the answer. On failure done gets no list and a short error
// text; on success it gets a list, perhaps an empty one, and an empty error.
void ChatShellBridge::loadTransferredFiles(
    std::function<void(std::optional<std::vector<ChatStoredMessageEntry>>, std::string)> done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<QObject> self(this);
  c->home().post([c, self, done] {
    PersistenceService* persistence = nullptr;
    std::shared_ptr<platform::BlockingPool> pool;
    try {
      persistence = &c->read(persistenceProvider).get();
      // Reading every conversation's messages takes a while.
      pool = c->read(blockingPoolProvider);
    } catch (...) {
      // Covers a failed lookup of either service. The return matters: without it the code below
      // would use a pool that was never set.
      const std::string error = simplifyUiMessage(errorText(std::current_exception()));
      if (self) qt::postToQt(self, [done, error] { done(std::nullopt, error); });
      return;
    }
    asio::post(pool->executor(), [persistence, self, done] {
      // Stays unset when the read throws, which lets the caller tell a failure from a history
      // without transferred files.
      std::optional<std::vector<ChatStoredMessageEntry>> entries;
      std::string error;
      try {
        entries = persistence->loadAllTransferredMessages();
      } catch (...) {
        error = errorText(std::current_exception());
        // Logged before it is shortened, so the log keeps the full text while the user sees the
        // short one.
        kLog.warning("Could not read the transferred files", error);
        error = simplifyUiMessage(error);
      }
      if (self)
        qt::postToQt(self, [done, entries = std::move(entries), error] { done(entries, error); });
    });
  });
}

// The flag decides which notifier is asked: outgoing sessions belong to the send notifier,
// incoming ones to the server's. The id alone does not tell them apart here.
void ChatShellBridge::cancelTransfer(const std::string& sessionId, bool outgoing) {
  state::Container* c = _container;
  if (!c) return;
  c->home().post([c, sessionId, outgoing] {
    if (outgoing)
      c->notifier(sendProvider).cancelSession(sessionId);
    else
      c->notifier(serverProvider).cancelSession(sessionId);
  });
}

void ChatShellBridge::cancelGroupTransfer(const std::string& aggregateId) {
  state::Container* c = _container;
  if (!c) return;
  c->home().post([c, aggregateId] { c->notifier(groupFileProvider).cancelTransfer(aggregateId); });
}

void ChatShellBridge::openFolder(const std::string& path, std::optional<std::string> fileName) {
  state::Container* c = _container;
  if (!c) return;
  // Typed as the bridge itself and not as QObject, since the callback below reads _showSnack
  // directly and needs no cast.
  QPointer<ChatShellBridge> self(this);
  auto run = [](state::Container* c, QPointer<ChatShellBridge> self, std::string path,
                std::optional<std::string> fileName) -> asio::awaitable<void> {
    std::shared_ptr<DesktopIntegration> desktop = c->read(desktopIntegrationProvider);
    auto opening = desktop->openFolder(path, std::move(fileName));
    const bool opened = co_await std::move(opening);
    // No file manager and no default application: the click must not go unanswered.
    if (!opened) {
      // The bridge is checked inside the callback, on its own thread, because it may have been
      // destroyed while the file manager was being opened.
      qt::postToQt(self, [self, path] {
        // Our own text, shown as it is: the error shortener would take a path for an error.
        if (self && self->_showSnack) self->_showSnack(t().dialogs.cannotOpenFile.content(path));
      });
    }
  };
  c->spawnDetached(run(c, self, path, std::move(fileName)));
}

// The local copy is made and tested in one step, then captured, so the posted function does not
// read the member. The emptied selection reaches the views through the watch on the selection.
void ChatShellBridge::clearSendSelection() {
  if (state::Container* c = _container)
    c->home().post([c] { c->dispatch(selectedSendingFilesProvider, ClearSelectionAction()); });
}

// Call on the Qt thread: the function given to the constructor runs directly here. An empty
// function means that messages are silently dropped.
void ChatShellBridge::showSnack(const std::string& message) {
  if (_showSnack) _showSnack(simplifyUiMessage(message));
}

}  // namespace zt::app
