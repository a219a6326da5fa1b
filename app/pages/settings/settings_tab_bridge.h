#pragma once
// Binds the settings screens to the state container: the controller's model, the notification
// switches, the version and this device's avatar arrive on the Qt thread; every change runs on
// the core loop and answers on the Qt thread. It also keeps the texts of the five edit fields
// (name, device model, port, timeout, multicast group), so what was typed survives closing
// the window. Lives on the Qt thread, as long as the container.

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/notification/notification_settings_service.h"
#include "app/provider/persistence/settings_keys.h"
#include "app/provider/settings/settings_tab_controller.h"
#include "common/util/network_interfaces.h"
#include "platform/state/subscription.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

// Errors come back as their short text; none means it went through.
using SettingsDone = std::function<void(std::optional<std::string> error)>;

enum class NotificationSwitch {
  messageNotifications,
  callNotifications,
  messagePreview,
  messageSound,
  callRingtone,
  messageVibration,
  callVibration,
};

// The edit fields' texts. The name and model follow outside changes; port, timeout and
// multicast group keep what the user typed.
struct SettingsTextFields {
  QString alias;
  QString deviceModel;
  QString port;
  QString timeout;
  QString multicast;
};

class SettingsTabBridge : public QObject {
  Q_OBJECT
 public:
  // showSnack runs on the Qt thread.
  SettingsTabBridge(platform::state::Container& container,
                    std::function<void(const std::string&)> showSnack, QObject* parent = nullptr);
  ~SettingsTabBridge() override;

  // Drops the watches; later requests do nothing. Before the container goes.
  void detach();

  const SettingsTabVm& vm() const { return _vm; }
  const NotificationSettings& notifications() const { return _notifications; }
  const std::optional<std::string>& avatar() const { return _avatar; }
  SettingsTextFields& fields() { return _fields; }

  void setAlias(const std::string& alias, SettingsDone done = {});
  // The new generated name, also put into the name field.
  void regenerateDefaultAlias(std::function<void(std::string)> done = {});
  void changeTheme(ThemeMode mode);
  void changeColorMode(ColorMode mode);
  // Stores the choice (none: the device language), then switches the texts and tells every
  // widget that the language changed.
  void setLocale(std::optional<std::string> languageTag, SettingsDone done = {});
  void setFlag(SettingKey<bool> key, bool value, SettingsDone done = {});
  void setNumber(SettingKey<std::int64_t> key, std::int64_t value, SettingsDone done = {});
  void setMulticastGroup(const std::string& group, SettingsDone done = {});
  void setDeviceType(common::DeviceType type);
  void setDeviceModel(const std::string& model);
  void setDestination(std::optional<std::string> folder);
  void setNetworkWhitelist(std::optional<std::vector<std::string>> patterns,
                           SettingsDone done = {});
  void setNetworkBlacklist(std::optional<std::vector<std::string>> patterns,
                           SettingsDone done = {});
  void setNotification(NotificationSwitch which, bool on);

  void toggleAutoStart(SettingsDone done = {});
  void toggleAutoStartLaunchHidden(SettingsDone done = {});
  void toggleShowInContextMenu(SettingsDone done = {});
  void startServer(SettingsDone done = {});
  void restartServer(SettingsDone done = {});
  void stopServer(SettingsDone done = {});
  void setAdvanced(bool value);

  void exportChatArchive(std::filesystem::path path, std::string passphrase, SettingsDone done);
  void importChatArchive(std::filesystem::path path, std::string passphrase, SettingsDone done);
  // Stores the alias and the avatar and announces both.
  void setProfile(const std::string& alias, std::optional<std::string> avatarBase64,
                  SettingsDone done = {});

  // All interfaces of the system, without filters; none when they cannot be read.
  void listInterfaces(std::function<void(std::vector<common::NetworkInterface>)> done);

  void showSnack(const std::string& message);

  // What interface listing reads; tests give their own.
  common::NetworkInterfaceSource interfaceSource = common::listNetworkInterfaces;

 signals:
  void changed();

 private:
  template <typename Work>
  void run(Work work, SettingsDone done);
  // Runs call(notifier of provider) on the core loop and awaits what it returns.
  template <typename Provider, typename Call>
  void runOn(const Provider& provider, Call call, SettingsDone done);
  void apply(const SettingsTabVm& vm);
  SettingsDone springBack(SettingsDone done);

  platform::state::Container* _container;
  std::function<void(const std::string&)> _showSnack;
  SettingsTabVm _vm;
  NotificationSettings _notifications;
  std::optional<std::string> _avatar;
  SettingsTextFields _fields;
  std::vector<platform::state::Subscription> _subscriptions;
};

}  // namespace zt::app
