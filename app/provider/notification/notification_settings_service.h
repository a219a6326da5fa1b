#pragma once
// The seven notification switches of the settings tab, read from the settings file when the
// service is made; each setter writes the file first and changes the state only after the
// write completed (a failed write leaves the state and reaches the caller).

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "app/provider/persistence/persistence_provider.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

namespace asio = boost::asio;

struct NotificationSettings {
  bool enableMessageNotifications = true;
  bool enableCallNotifications = true;
  bool showMessagePreview = true;
  bool playMessageSound = true;
  bool playCallRingtone = true;
  bool vibrateOnMessage = true;  // used by system notices
  bool vibrateOnCall = true;     // used by system notices

  bool operator==(const NotificationSettings&) const = default;
};

NotificationSettings readNotificationSettings(const StoredSettings& settings);

class NotificationSettingsService : public platform::state::Notifier<NotificationSettings> {
 public:
  NotificationSettingsService(PersistenceService& persistence, PersistenceWriter writer);

  asio::awaitable<void> setEnableMessageNotifications(bool on);
  asio::awaitable<void> setEnableCallNotifications(bool on);
  asio::awaitable<void> setShowMessagePreview(bool on);
  asio::awaitable<void> setPlayMessageSound(bool on);
  asio::awaitable<void> setPlayCallRingtone(bool on);
  asio::awaitable<void> setVibrateOnMessage(bool on);
  asio::awaitable<void> setVibrateOnCall(bool on);

 private:
  asio::awaitable<void> update(SettingKey<bool> setting, bool NotificationSettings::*field,
                               bool on);

  PersistenceService& _persistence;
  PersistenceWriter _writer;
};

inline const platform::state::NotifierProvider<NotificationSettingsService>
    notificationSettingsProvider{[](platform::state::Ref& ref) {
      return std::make_unique<NotificationSettingsService>(ref.read(persistenceProvider).get(),
                                                           ref.read(persistenceWriterProvider));
    }};

}  // namespace zt::app
