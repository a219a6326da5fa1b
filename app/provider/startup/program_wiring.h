#pragma once
// How the program joins its subsystems: the server's hooks reaching discovery, the workers'
// snapshot, the chat and the send side, and the send notifier over the server's progress, the
// upload workers and this device's identity. Qt-free, so start-up and tests share it.

#include <cstddef>
#include <memory>

#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/send/upload_workers.h"
#include "app/provider/network/server/server_hooks.h"
#include "platform/state/container.h"

namespace zt::app {

// The settings' hooks plus discovery, worker sync (before the chat wraps it, so a fallback
// port reaches the workers), chat, the send side's cancel routes and the send selection.
// The container must outlive the server.
ServerHooks makeProgramServerHooks(platform::state::Container& container);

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
// on the workers, this device's certificate, and the hooks to settings, selection and chat.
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
std::shared_ptr<FloatingMessageSink> makeFloatingMessageSink(
    platform::state::Container& container);

// The chat's video stills through the program's channel.
std::shared_ptr<ChatMediaSource> makeChatMediaSource(platform::state::Container& container);

// Switches the home page to the send tab.
std::function<void()> makeShowSendTab(platform::state::Container& container);

}  // namespace zt::app
