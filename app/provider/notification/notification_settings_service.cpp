/*
 * Keeps the notification switches as observable state backed by the stored settings. The state is
 * filled from the store at construction; afterwards each setter names a stored key and the
 * matching field and hands both to one shared routine, which writes first and publishes second.
 */
#include "app/provider/notification/notification_settings_service.h"

#include <utility>

namespace zt::app {

// Each field is read from the key that its setter below writes; a mismatched pair would make a
// switch come back different after a restart.
NotificationSettings readNotificationSettings(const StoredSettings& s) {
  return NotificationSettings{
      .enableMessageNotifications = s.get(kEnableMessageNotificationsSetting),
      .enableCallNotifications = s.get(kEnableCallNotificationsSetting),
      .showMessagePreview = s.get(kShowMessagePreviewSetting),
      .playMessageSound = s.get(kPlayMessageSoundSetting),
      .playCallRingtone = s.get(kPlayCallRingtoneSetting),
      .vibrateOnMessage = s.get(kVibrateOnMessageSetting),
      .vibrateOnCall = s.get(kVibrateOnCallSetting),
  };
}

// The base is built before the members, so the first state is read through the parameter and not
// through the member reference.
NotificationSettingsService::NotificationSettingsService(PersistenceService& persistence,
                                                         PersistenceWriter writer)
    : Notifier(readNotificationSettings(persistence.settings())),
      _persistence(persistence),
      _writer(std::move(writer)) {}

// If waiting for the write throws, the state is not touched and listeners see no change. When two
// setters overlap, say call vibration off and message sound off, the one that finishes second
// starts from a state holding the first one's change, so both end up off.
asio::awaitable<void> NotificationSettingsService::update(SettingKey<bool> setting,
                                                          bool NotificationSettings::*field,
                                                          bool on) {
  auto writing = _writer.run([this, setting, on] { _persistence.settings().set(setting, on); });
  co_await std::move(writing);
  NotificationSettings next = state();  // re-read: other setters may have run meanwhile
  next.*field = on;
  setState(next);
}

// Not a coroutine itself: it returns the routine's awaitable, which starts when awaited, so
// calling a setter without awaiting the result stores nothing.
asio::awaitable<void> NotificationSettingsService::setEnableMessageNotifications(bool on) {
  return update(kEnableMessageNotificationsSetting,
                &NotificationSettings::enableMessageNotifications, on);
}
asio::awaitable<void> NotificationSettingsService::setEnableCallNotifications(bool on) {
  return update(kEnableCallNotificationsSetting, &NotificationSettings::enableCallNotifications,
                on);
}
asio::awaitable<void> NotificationSettingsService::setShowMessagePreview(bool on) {
  return update(kShowMessagePreviewSetting, &NotificationSettings::showMessagePreview, on);
}
asio::awaitable<void> NotificationSettingsService::setPlayMessageSound(bool on) {
  return update(kPlayMessageSoundSetting, &NotificationSettings::playMessageSound, on);
}
asio::awaitable<void> NotificationSettingsService::setPlayCallRingtone(bool on) {
  return update(kPlayCallRingtoneSetting, &NotificationSettings::playCallRingtone, on);
}
asio::awaitable<void> NotificationSettingsService::setVibrateOnMessage(bool on) {
  return update(kVibrateOnMessageSetting, &NotificationSettings::vibrateOnMessage, on);
}
asio::awaitable<void> NotificationSettingsService::setVibrateOnCall(bool on) {
  return update(kVibrateOnCallSetting, &NotificationSettings::vibrateOnCall, on);
}

}  // namespace zt::app
