/*
 * Adapts the container's providers to the interfaces that the server, the chat and the send side
 * call. Server events enter through ProgramServerDelegate, which passes chat matters to its
 * ChatServerDelegate and the rest to providers; uploads leave through WorkerUploadWorkers as
 * actions on parentIsolateProvider. The adapters keep a reference to the container and look a
 * provider up when they are called, so the container must outlive what the make functions return.
 * Two things are held longer: the group member addresses cached by isKnownPeer, and the port and
 * progress pointers given to the send notifier.
 */
#include "app/provider/startup/program_wiring.h"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/provider/chat/chat_send_delegate.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/floating_message/desktop_floating_message_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/lifecycle/app_visibility_service.h"
#include "app/provider/network/http_client/http_provider.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/ui/home_page_controller.h"
#include "app/provider/ui/ui_port_provider.h"
#include "app/util/native/native_providers.h"
#include "common/model/api_route.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/src/task/upload/isolate_http_upload_action.h"
#include "common/util/logger.h"

namespace zt::app {

namespace state = platform::state;
namespace http = platform::http;

namespace {

const common::Logger kLog("Zentrove.Startup");

// Takes the client by value so that the coroutine frame shares ownership: the request runs on
// after notifySenderOfCancel has returned and given up its own pointer. The response is discarded
// unread.
asio::awaitable<void> postCancel(std::shared_ptr<common::PeerHttpClient> client,
                                 http::RequestOptions options) {
  co_await client->request(std::move(options));
}

// Tells the sender of an incoming session that this device cancelled it; the answer is not
// waited for, and a failure is only logged.
void notifySenderOfCancel(state::Container& c, const common::Device& sender,
                          const std::string& sessionId) {
  http::RequestOptions options;
  options.method = "POST";
  options.url = common::target(common::ApiRoute::cancel, sender, {{"sessionId", sessionId}});
  // The certificate is pinned when the peer uses HTTPS and its fingerprint is known. With plain
  // HTTP or an empty fingerprint, expectedFingerprint stays as RequestOptions made it.
  if (sender.https && !sender.fingerprint.empty()) options.expectedFingerprint = sender.fingerprint;
  std::shared_ptr<common::PeerHttpClient> client = c.read(httpProvider).discoveryClient;
  // Without a discovery client the cancel is dropped: nothing is sent and nothing is logged.
  if (!client) return;
  // Spawned on the home loop, so the caller goes on at once. An exception from the request ends in
  // the handler below; a null error means that the request completed.
  asio::co_spawn(c.home().executor(), postCancel(std::move(client), std::move(options)),
                 [](std::exception_ptr error) {
                   if (error) {
                     kLog.warning("Failed to notify sender", common::describeException(error));
                   }
                 });
}

// The chat's record of sends, this device's description, the settings' send mode and the
// program's send selection.
class ProgramSendDelegate final : public ChatSendDelegate {
 public:
  using ChatSendDelegate::ChatSendDelegate;

  common::Device ownDevice() override { return _container.read(deviceFullInfoProvider); }
  SendMode sendMode() override { return _container.read(settingsProvider).sendMode; }
  void clearSelection() override {
    _container.dispatch(selectedSendingFilesProvider, ClearSelectionAction());
  }
};

// Owns what the notifier runs on, made before it and gone after it.
struct SendResources {
  std::unique_ptr<WorkerUploadWorkers> uploadWorkers;
};

// The order of the bases carries the lifetime. C++ constructs bases in the order listed and
// destroys them in reverse, so the upload workers are released after SendNotifier is gone. With
// the two swapped, SendNotifier's destructor would run with a pointer to workers already freed.
class ProgramSendNotifier final : private SendResources, public SendNotifier {
 public:
  ProgramSendNotifier(SendResources resources, SendServices services)
      : SendResources(std::move(resources)), SendNotifier(withResources(std::move(services))) {}

 private:
  SendServices withResources(SendServices services) {
    // A borrowed pointer: the unique_ptr in the SendResources base stays the owner.
    // makeProgramSendNotifier leaves this field for here, where the workers have reached their
    // final owner.
    services.uploads = SendResources::uploadWorkers.get();
    return services;
  }
};

class ProgramChatNotifications final : public ChatNotifications {
 public:
  explicit ProgramChatNotifications(state::Container& c) : _c(c) {}

  asio::awaitable<void> notifyIncomingMessage(ChatConversation conversation,
                                              std::string conversationId,
                                              ChatMessage message) override {
    // The local shared_ptr sits in the coroutine frame and keeps the service alive until the
    // notice is done, even if the provider's value is replaced meanwhile. Clearing the notices
    // below works the same way.
    std::shared_ptr<NotificationService> service = _c.read(notificationProvider);
    auto notifying = service->notifyIncomingMessage(std::move(conversation),
                                                    std::move(conversationId), std::move(message));
    co_await std::move(notifying);
  }

  asio::awaitable<void> clearConversationNotifications(std::string conversationId) override {
    std::shared_ptr<NotificationService> service = _c.read(notificationProvider);
    auto clearing = service->clearConversationNotifications(std::move(conversationId));
    co_await std::move(clearing);
  }

 private:
  state::Container& _c;
};

class ProgramFloatingMessageSink final : public FloatingMessageSink {
 public:
  explicit ProgramFloatingMessageSink(state::Container& c) : _c(c) {}

  void show(std::string body, std::string conversationId, std::string title) override {
    _c.notifier(desktopFloatingMessageProvider)
        .showMessage(std::move(body), std::move(conversationId), std::move(title));
  }
  void clearConversation(std::string conversationId) override {
    _c.notifier(desktopFloatingMessageProvider).clearConversation(conversationId);
  }

 private:
  state::Container& _c;
};

class ProgramChatMediaSource final : public ChatMediaSource {
 public:
  explicit ProgramChatMediaSource(state::Container& c) : _c(c) {}

  asio::awaitable<std::optional<platform::Bytes>> videoThumbnail(std::string path) override {
    // The call below gets a plain reference to the channel, so this shared_ptr has to stay in the
    // frame until the await ends.
    std::shared_ptr<AppChannel> channel = _c.read(appChannelProvider);
    auto asking = getVideoThumbnailBytes(*channel, std::move(path));
    co_return co_await std::move(asking);
  }
  // No "content://" addresses on this platform.
  std::optional<platform::Bytes> readContentUri(const std::string&) override {
    return std::nullopt;
  }

 private:
  state::Container& _c;
};

}  // namespace

asio::awaitable<bool> ProgramServerDelegate::loadSelectionFromArgs(std::vector<std::string> args) {
  LoadSelectionFromArgsAction load(std::move(args));
  auto loading = _ref.dispatchAsync(std::move(load));
  // The action's own answer, which is what the caller gets. The size logged below counts the whole
  // selection, so the two need not agree.
  const bool added = co_await std::move(loading);
  // The one trace of a hand-over in the running instance's log.
  kLog.info("Second launch handed over; send selection now holds " +
            std::to_string(_ref.read(selectedSendingFilesProvider).size()) + " items");
  co_return added;
}

void ProgramServerDelegate::showSendTab() {
  _ref.dispatch(homePageControllerProvider, ChangeTabAction(HomeTab::send));
}

// Makes sure that the group is held before its conversation is made: a known group goes straight
// to the chat, an unknown one is stored first. The steps are awaited in turn, so if checking or
// storing the group throws, the chat is not asked for a conversation.
asio::awaitable<void> ProgramServerDelegate::ensureGroupConversation(
    GroupTransferContext group, std::string senderFingerprint) {
  GroupService& groups = _ref.notifier(groupProvider);
  if (groups.state().find(group.groupId) == nullptr) {
    // Files of a group whose copy has not arrived yet: a member-less stand-in keeps them
    // together until the owner's copy replaces it.
    const std::int64_t now = currentEpochMillis();
    // An absent owner and an empty one are treated alike, and the sender then stands in. With no
    // owner and the sender "ab12", the placeholder belongs to "ab12"; with the owner "cd34" it
    // belongs to "cd34", although "ab12" sent the files.
    std::string owner = group.ownerFingerprint.value_or("");
    if (owner.empty()) owner = senderFingerprint;
    // The peer is the device that sent the files, which can be another than the owner.
    GroupPeer peer{.fingerprints = {senderFingerprint}};
    // The group's fields are copied and not moved, because group is still handed to the chat at
    // the end.
    Group placeholder{.id = group.groupId,
                      .name = group.groupName,
                      .ownerFingerprint = std::move(owner),
                      .version = 1,
                      .createdAt = now,
                      .updatedAt = now};
    // Held like any group a peer sends: the same caps on its texts and on the count.
    validateReceivedGroup(placeholder);
    auto storing = groups.upsertPeerGroup(std::move(placeholder), std::move(peer));
    co_await std::move(storing);
  }
  auto ensuring = _chat.ensureGroupConversation(std::move(group), std::move(senderFingerprint));
  co_await std::move(ensuring);
}

asio::awaitable<void> ProgramServerDelegate::addIncomingTextMessage(std::string alias,
                                                                    std::string text,
                                                                    std::string fingerprint,
                                                                    std::string ip) {
  // Not a coroutine itself: it returns the chat's awaitable for the caller to await. The three
  // file and folder forwards below do the same.
  return _chat.addIncomingTextMessage(std::move(alias), std::move(text), std::move(fingerprint),
                                      std::move(ip));
}

asio::awaitable<void> ProgramServerDelegate::addIncomingFileMessages(IncomingFileOffer offer) {
  return _chat.addIncomingFileMessages(std::move(offer));
}

asio::awaitable<void> ProgramServerDelegate::addIncomingFolderMessage(IncomingFileMessage folder) {
  return _chat.addIncomingFolderMessage(std::move(folder));
}

asio::awaitable<void> ProgramServerDelegate::finalizeIncomingFileTransfer(
    IncomingFileMessage file) {
  return _chat.finalizeIncomingFileTransfer(std::move(file));
}

void ProgramServerDelegate::finalizeIncomingTransferSession(ChatMessageDelivery delivery,
                                                            std::string sessionId,
                                                            std::optional<std::string> folder) {
  _chat.finalizeIncomingTransferSession(delivery, std::move(sessionId), std::move(folder));
}

bool ProgramServerDelegate::cancelOutgoingByReceiver(const std::string& remoteSessionId,
                                                     const std::string& callerIp) {
  return _ref.notifier(sendProvider).cancelByReceiverRequest(remoteSessionId, callerIp);
}

void ProgramServerDelegate::notifySenderOfCancel(common::Device sender, std::string sessionId) {
  // The qualification is needed: inside this method the bare name finds the member, which hides
  // the free function of the same name.
  zt::app::notifySenderOfCancel(_ref, sender, sessionId);
}

// Asks the base class first and turns to the groups when that says no. The member addresses are
// kept together with the snapshot they were read from, and the whole set is rebuilt when the
// snapshot is another one, so addresses of removed members do not linger.
bool ProgramServerDelegate::isKnownPeer(const std::string& ip) {
  if (DiscoveryServerDelegate::isKnownPeer(ip)) return true;
  std::shared_ptr<const GroupState> groups = _ref.notifier(groupProvider).snapshot();
  // Comparing pointers is enough because _groupsSeen keeps the old snapshot alive, so a new one
  // cannot turn up at the same address. On the first call _groupsSeen is null and the set gets
  // filled.
  if (groups != _groupsSeen) {
    _groupMemberIps.clear();
    for (const auto& [id, group] : groups->groups) {
      for (const GroupMember& member : group.members) {
        // A member without a known address adds nothing, and members sharing an address make one
        // entry: three members, of whom two share an address and one has none, give a set of one.
        if (member.peerIp) _groupMemberIps.insert(*member.peerIp);
      }
    }
    // Recorded after the loop, which still reads groups. If filling the set throws midway, the old
    // pointer remains and the next call rebuilds the set.
    _groupsSeen = std::move(groups);
  }
  return _groupMemberIps.contains(ip);
}

// An empty state is passed on like any other, so the chat and the workers both hear of it. The
// chat is told first.
void ProgramServerDelegate::onStateChanged(const std::optional<ServerState>& state) {
  _chat.onStateChanged(state);
  syncServerStateWithWorkers(_ref, state);
}

std::size_t WorkerUploadWorkers::uploadIsolateCount() const {
  return _container.read(common::parentIsolateProvider).uploadIsolateCount();
}

// Translates the send side's action into the workers' action of the same name in namespace common,
// and the result back again. It does not wait for the upload: the caller follows that through the
// returned stream.
IsolateHttpUploadActionResult WorkerUploadWorkers::upload(const IsolateHttpUploadAction& action) {
  std::optional<std::string> bytes;
  // Absent and empty stay distinct: without bytes the workers' action holds nullopt, while zero
  // bytes become an empty string. The content is copied, since action is const and stays the
  // caller's.
  if (action.bytes) bytes.emplace(action.bytes->begin(), action.bytes->end());
  common::IsolateHttpUploadAction start(static_cast<std::size_t>(action.isolateIndex),
                                        action.sessionId, action.token, action.fileId, action.path,
                                        std::move(bytes), action.mime, action.size, action.target);
  common::IsolateHttpUploadActionResult started =
      _container.dispatch(common::parentIsolateProvider, std::move(start));
  // The stream is moved out of started into shared ownership, so it can be followed after this
  // call returns.
  return IsolateHttpUploadActionResult{
      .taskId = started.taskId,
      .progress = std::make_shared<platform::AsyncStream<double>>(std::move(started.progress))};
}

void WorkerUploadWorkers::cancel(const IsolateHttpUploadCancelAction& action) {
  // Both values must belong to the same upload: the isolateIndex it was started with and the
  // taskId that upload returned.
  common::IsolateHttpUploadCancelAction stop(static_cast<std::size_t>(action.isolateIndex),
                                             action.taskId);
  _container.dispatch(common::parentIsolateProvider, std::move(stop));
}

// The workers are made first and handed over by move. Moving a unique_ptr leaves the object where
// it is, so the address later put into the services stays valid.
std::unique_ptr<SendNotifier> makeProgramSendNotifier(state::Container& c) {
  SendResources resources{
      .uploadWorkers = std::make_unique<WorkerUploadWorkers>(c),
  };

  SendServices services;
  services.executor = c.home().executor();
  // A function and not a value, so clients that replace the present ones in the provider are
  // picked up by later calls.
  services.httpClients = [&c] { return c.read(httpProvider); };
  // Taken once as a raw pointer: the port must outlive the notifier, and a later value of the
  // provider would go unnoticed. The progress pointer below is bound by the same rule.
  services.ui = c.read(uiPortProvider).get();
  services.progress = &c.notifier(serverProvider).progress();
  services.delegate = std::make_shared<ProgramSendDelegate>(c);
  return std::make_unique<ProgramSendNotifier>(std::move(resources), std::move(services));
}

// Owning the returned object does not keep the container alive, as it holds a plain reference. The
// same goes for the floating message sink and the media source made below.
std::shared_ptr<ChatNotifications> makeChatNotifications(state::Container& c) {
  return std::make_shared<ProgramChatNotifications>(c);
}

std::function<AppVisibility()> makeAppVisibilitySource(state::Container& c) {
  // The provider is read at each call, so the caller sees the window as it is then and not as it
  // was when this function was made. The three flags are copied out, so the result does not refer
  // to the container's state.
  return [&c] {
    const AppVisibilityState& s = c.read(appVisibilityProvider);
    return AppVisibility{
        .windowVisible = s.windowVisible, .windowFocused = s.windowFocused, .inTray = s.inTray};
  };
}

std::shared_ptr<FloatingMessageSink> makeFloatingMessageSink(state::Container& c) {
  return std::make_shared<ProgramFloatingMessageSink>(c);
}

std::shared_ptr<ChatMediaSource> makeChatMediaSource(state::Container& c) {
  return std::make_shared<ProgramChatMediaSource>(c);
}

std::function<void()> makeShowSendTab(state::Container& c) {
  // Dispatches the same action as ProgramServerDelegate::showSendTab, for callers that hold no
  // delegate.
  return [&c] { c.dispatch(homePageControllerProvider, ChangeTabAction(HomeTab::send)); };
}

}  // namespace zt::app
