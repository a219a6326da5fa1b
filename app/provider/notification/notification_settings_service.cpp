#include "app/provider/notification/notification_settings_service.h"

#include <utility>

namespace zt::app {

NotificationSettings readNotificationSettings(const StoredSettings& s) {
  return NotificationSettings{
      .enableMessageNotifications = s.getEnableMessageNotifications(),
      .enableCallNotifications = s.getEnableCallNotifications(),
      .showMessagePreview = s.getShowMessagePreview(),
      .playMessageSound = s.getPlayMessageSound(),
      .playCallRingtone = s.getPlayCallRingtone(),
      .vibrateOnMessage = s.getVibrateOnMessage(),
      .vibrateOnCall = s.getVibrateOnCall(),
  };
}

NotificationSettingsService::NotificationSettingsService(PersistenceService& persistence,
                                                         PersistenceWriter writer)
    : Notifier(readNotificationSettings(persistence.settings())),
      _persistence(persistence),
      _writer(std::move(writer)) {}

asio::awaitable<void> NotificationSettingsService::update(void (StoredSettings::*write)(bool),
                                                          bool NotificationSettings::*field,
                                                          bool on) {
  auto writing = _writer.run([this, write, on] { (_persistence.settings().*write)(on); });
  co_await std::move(writing);
  NotificationSettings next = state();  // re-read: other setters may have run meanwhile
  next.*field = on;
  setState(next);
}

asio::awaitable<void> NotificationSettingsService::setEnableMessageNotifications(bool on) {
  return update(&StoredSettings::setEnableMessageNotifications,
                &NotificationSettings::enableMessageNotifications, on);
}
asio::awaitable<void> NotificationSettingsService::setEnableCallNotifications(bool on) {
  return update(&StoredSettings::setEnableCallNotifications,
                &NotificationSettings::enableCallNotifications, on);
}
asio::awaitable<void> NotificationSettingsService::setShowMessagePreview(bool on) {
  return update(&StoredSettings::setShowMessagePreview, &NotificationSettings::showMessagePreview,
                on);
}
asio::awaitable<void> NotificationSettingsService::setPlayMessageSound(bool on) {
  return update(&StoredSettings::setPlayMessageSound, &NotificationSettings::playMessageSound, on);
}
asio::awaitable<void> NotificationSettingsService::setPlayCallRingtone(bool on) {
  return update(&StoredSettings::setPlayCallRingtone, &NotificationSettings::playCallRingtone, on);
}
asio::awaitable<void> NotificationSettingsService::setVibrateOnMessage(bool on) {
  return update(&StoredSettings::setVibrateOnMessage, &NotificationSettings::vibrateOnMessage, on);
}
asio::awaitable<void> NotificationSettingsService::setVibrateOnCall(bool on) {
  return update(&StoredSettings::setVibrateOnCall, &NotificationSettings::vibrateOnCall, on);
}

}  // namespace zt::app
