#pragma once
// The one way from the notification rules to the system's notification service. On this
// program's platform system notices are off: every operation returns at once, message notices
// go to the floating message and calls are announced by the ringtone and the call views. None
// of the operations throws; failures are logged.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/provider/notification/notification_payload.h"
#include "app/provider/notification/notification_settings_service.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

class NotificationDispatcher {
 public:
  virtual ~NotificationDispatcher() = default;

  virtual asio::awaitable<void> initialize() = 0;
  virtual asio::awaitable<void> requestPermissions() = 0;
  virtual asio::awaitable<void> showMessageNotification(NotificationEvent event,
                                                        NotificationSettings settings) = 0;
  virtual asio::awaitable<void> showIncomingCallNotification(NotificationEvent event,
                                                             NotificationSettings settings) = 0;
  virtual asio::awaitable<void> cancelNotification(std::int32_t id) = 0;
};

// The operating system's notification service, where there is one.
class SystemNotificationService {
 public:
  virtual ~SystemNotificationService() = default;
  // onTap gets the tapped notice's payload text.
  virtual void initialize(std::function<void(std::string payload)> onTap) = 0;
  virtual void requestPermission() = 0;
  virtual void show(const NotificationEvent& event, bool vibrate) = 0;
  virtual void cancel(std::int32_t id) = 0;
};

class LocalNotificationDispatcher final : public NotificationDispatcher {
 public:
  // The program's dispatcher: system notices off.
  static const std::shared_ptr<LocalNotificationDispatcher>& instance();

  // With `supported` false nothing touches `system`. onTap receives taps once initialised.
  LocalNotificationDispatcher(std::shared_ptr<SystemNotificationService> system, bool supported,
                              std::function<void(std::string payload)> onTap = {});

  asio::awaitable<void> initialize() override;
  asio::awaitable<void> requestPermissions() override;
  asio::awaitable<void> showMessageNotification(NotificationEvent event,
                                                NotificationSettings settings) override;
  asio::awaitable<void> showIncomingCallNotification(NotificationEvent event,
                                                     NotificationSettings settings) override;
  asio::awaitable<void> cancelNotification(std::int32_t id) override;

  bool isInitialized() const { return _initialized; }

 private:
  // Initialises on first use (again after a failure); throws what the service throws.
  void ensureInitialized();

  std::shared_ptr<SystemNotificationService> _system;
  bool _supported;
  std::function<void(std::string)> _onTap;
  bool _initialized = false;
};

inline const platform::state::Provider<std::shared_ptr<NotificationDispatcher>>
    notificationDispatcherProvider{[](platform::state::Ref&) {
      return std::shared_ptr<NotificationDispatcher>(LocalNotificationDispatcher::instance());
    }};

// What a tap on a notice may do in the program.
struct NotificationTapHandlers {
  // Brings the window back from the tray.
  std::function<asio::awaitable<void>()> showFromTray;
  std::function<asio::awaitable<void>(std::string conversationId)> selectConversation;
  // The conversation of a peer, made when there is none; returns its id.
  std::function<asio::awaitable<std::string>(std::string alias, std::string fingerprint,
                                             std::optional<std::string> ip)>
      ensureConversation;
};

// A tap on a notice with this payload: the window comes back and the message's conversation,
// or the caller's, is selected. Never throws.
asio::awaitable<void> handleNotificationTap(std::string payloadText,
                                            NotificationTapHandlers handlers);

}  // namespace zt::app
