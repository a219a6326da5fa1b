#pragma once
// How the program joins its subsystems: the server's delegate reaching discovery, the workers'
// snapshot, the chat and the send side, and the send notifier over the server's progress, the
// upload workers and this device's identity. Qt-free, so start-up and tests share it.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "app/provider/chat/chat_server_delegate.h"
#include "app/provider/network/discovery/discovery_server_delegate.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/send/upload_workers.h"
#include "platform/state/container.h"

namespace zt::app {

struct GroupState;

// The settings and discovery plus the chat, worker sync (so a fallback port reaches the
// workers), the send side's cancel routes and the send selection. The window stays the null
// delegate's: start-up overrides showFromTray to reach the shell. The container must outlive
// the server.
class ProgramServerDelegate : public DiscoveryServerDelegate {
 public:
  explicit ProgramServerDelegate(platform::state::Container& container)
      : DiscoveryServerDelegate(container), _chat(container) {}

  asio::awaitable<bool> loadSelectionFromArgs(std::vector<std::string> args) override;
  void showSendTab() override;
  asio::awaitable<void> ensureGroupConversation(GroupTransferContext group,
                                                std::string senderFingerprint) override;
  asio::awaitable<void> addIncomingTextMessage(std::string alias, std::string text,
                                               std::string fingerprint, std::string ip) override;
  asio::awaitable<void> addIncomingFileMessages(IncomingFileOffer offer) override;
  asio::awaitable<void> addIncomingFolderMessage(IncomingFileMessage folder) override;
  asio::awaitable<void> finalizeIncomingFileTransfer(IncomingFileMessage file) override;
  void finalizeIncomingTransferSession(ChatMessageDelivery delivery, std::string sessionId,
                                       std::optional<std::string> folder) override;
  bool cancelOutgoingByReceiver(const std::string& remoteSessionId,
                                const std::string& callerIp) override;
  void notifySenderOfCancel(common::Device sender, std::string sessionId) override;
  void onStateChanged(const std::optional<ServerState>& state) override;
  // A favourite, a nearby device or a member of a held group.
  bool isKnownPeer(const std::string& ip) override;

 private:
  ChatServerDelegate _chat;
  // The member addresses of the groups as last seen: asked at every accepted connection, read
  // again only when the groups change.
  std::shared_ptr<const GroupState> _groupsSeen;
  std::unordered_set<std::string> _groupMemberIps;
};

// The send side's uploads on the workers of parentIsolateProvider.
class WorkerUploadWorkers final : public UploadWorkers {
 public:
  explicit WorkerUploadWorkers(platform::state::Container& container) : _container(container) {}

  std::size_t uploadIsolateCount() const override;
  IsolateHttpUploadActionResult upload(const IsolateHttpUploadAction& action) override;
  void cancel(const IsolateHttpUploadCancelAction& action) override;

 private:
  platform::state::Container& _container;
};

// The send notifier of a started program: the server's progress, the screen's port, uploads
// on the workers, this device's certificate, and the delegate to settings, selection and chat.
// Made on the container's home loop.
std::unique_ptr<SendNotifier> makeProgramSendNotifier(platform::state::Container& container);

}  // namespace zt::app

#include "app/provider/chat/chat_service.h"
#include "app/provider/notification/app_visibility.h"
#include "app/provider/notification/notification_service.h"

namespace zt::app {

// The chat's notices through the notification service.
std::shared_ptr<ChatNotifications> makeChatNotifications(platform::state::Container& container);

// The notification rules' view of the window: what the shell reports to appVisibilityProvider.
std::function<AppVisibility()> makeAppVisibilitySource(platform::state::Container& container);

// The new-message notice on the desktop's floating message.
std::shared_ptr<FloatingMessageSink> makeFloatingMessageSink(platform::state::Container& container);

// The chat's video stills through the program's channel.
std::shared_ptr<ChatMediaSource> makeChatMediaSource(platform::state::Container& container);

// Switches the home page to the send tab.
std::function<void()> makeShowSendTab(platform::state::Container& container);

}  // namespace zt::app
