#pragma once
// When a call or a message arrives while the user is not looking at the program: ring or
// chime and show a notice. Each call session and each message notifies at most once (its tag
// stays in the active set); a conversation's messages share one notice, which a newer message
// replaces. Messages are announced by the floating message, calls by the ringtone and the call
// views; the dispatcher hears of both. Everything runs on the container's home loop.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/model/chat/chat_conversation.h"
#include "app/model/chat/chat_message.h"
#include "app/provider/locale/device_locale.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/notification/app_visibility.h"
#include "app/provider/notification/notification_dispatcher.h"
#include "app/provider/notification/notification_settings_service.h"
#include "app/provider/notification/notification_sound_service.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

// The notice id of a tag: a fixed hash of it, in 1 .. 2147483647.
std::int32_t notificationIdOf(std::string_view tag);

// What the notice of an incoming call needs of its session.
struct IncomingCallNotice {
  std::string sessionId{};
  std::string peerAlias{};
  std::string peerFingerprint{};
  std::optional<std::string> peerIp{};
};

// The floating new-message window; start-up connects it to DesktopFloatingMessageService.
class FloatingMessageSink {
 public:
  virtual ~FloatingMessageSink() = default;

  virtual void show(std::string body, std::string conversationId, std::string title) = 0;
  virtual void clearConversation(std::string conversationId) = 0;
};

// No floating window: notices are dropped.
class NullFloatingMessageSink final : public FloatingMessageSink {
 public:
  void show(std::string, std::string, std::string) override {}
  void clearConversation(std::string) override {}
};

inline const platform::state::Provider<std::shared_ptr<FloatingMessageSink>>
    floatingMessageSinkProvider{[](platform::state::Ref&) -> std::shared_ptr<FloatingMessageSink> {
      return std::make_shared<NullFloatingMessageSink>();
    }};

// The system's own locale (not the program's language): Chinese systems get Chinese notices.
inline const platform::state::Provider<std::function<std::optional<DeviceLocale>()>>
    systemLocaleProvider{[](platform::state::Ref&) {
      return std::function<std::optional<DeviceLocale>()>(
          [] { return LocaleSettings::instance().deviceLocale(); });
    }};

class NotificationService {
 public:
  explicit NotificationService(platform::state::Container& container);

  asio::awaitable<void> notifyIncomingCall(IncomingCallNotice session);
  // The call was answered, declined, hung up or cleared; stops the ringtone in any case.
  asio::awaitable<void> cancelCallNotification(std::string sessionId);
  asio::awaitable<void> notifyIncomingMessage(ChatConversation conversation,
                                              std::string conversationId, ChatMessage message);
  // A conversation was selected: forgets every message tag and takes the notice down.
  asio::awaitable<void> clearConversationNotifications(std::string conversationId);

  const std::set<std::string>& activeTags() const { return _activeTags; }

 private:
  bool inForeground() const;
  bool chineseSystem() const;

  platform::state::Container& _container;
  std::shared_ptr<NotificationSoundService> _sounds;
  std::set<std::string> _activeTags;
};

inline const platform::state::Provider<std::shared_ptr<NotificationService>> notificationProvider{
    [](platform::state::Ref& ref) { return std::make_shared<NotificationService>(ref); }};

}  // namespace zt::app
