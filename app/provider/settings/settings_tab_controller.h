#pragma once
// The settings screen's model and the operations that do more than store one setting: theme
// and colour changes, autostart and the send-to entry (each switch re-reads the system after
// its call, so a refused change springs back), and start, restart and stop of the server.
// One controller per container; it follows the settings, the device information and the
// server for as long as the container lives.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/settings/settings_state.h"
#include "common/model/device_info_result.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/subscription.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

namespace asio = boost::asio;

class DesktopIntegration;

// What the screen shows of a running server.
struct ServerSummary {
  std::string alias{};
  int port = 0;
  bool https = false;

  bool operator==(const ServerSummary&) const = default;
};

struct SettingsTabVm {
  bool advanced = false;
  SettingsState settings{};
  std::optional<ServerSummary> serverState{};  // none: stopped
  common::DeviceInfoResult deviceInfo{};
  std::vector<ThemeMode> themeModes{ThemeMode::system, ThemeMode::light, ThemeMode::dark};
  std::vector<ColorMode> colorModes{};
  bool autoStart = false;
  bool autoStartLaunchHidden = false;
  bool showInContextMenu = false;

  bool operator==(const SettingsTabVm&) const = default;
};

// The colour modes offered: system only when the system supplies accent colours.
std::vector<ColorMode> colorModesFor(bool dynamicColors);

class SettingsTabController : public platform::state::Notifier<SettingsTabVm> {
 public:
  // Reads the states once and starts following them; the system flags stay false until
  // init() has read them.
  SettingsTabController(platform::state::Container& container,
                        std::shared_ptr<DesktopIntegration> integration, bool dynamicColors);
  ~SettingsTabController() override;

  // Reads autostart, start-hidden and the send-to entry, in this order.
  asio::awaitable<void> init();

  asio::awaitable<void> changeTheme(ThemeMode mode);
  // Oled also stores the dark theme.
  asio::awaitable<void> changeColorMode(ColorMode mode);
  void setAdvanced(bool value);

  asio::awaitable<void> toggleAutoStart();
  // Nothing while autostart is off.
  asio::awaitable<void> toggleAutoStartLaunchHidden();
  asio::awaitable<void> toggleShowInContextMenu();

  asio::awaitable<void> startServer();
  asio::awaitable<void> stopServer();
  // Restarts with the stored alias, https flag and port, then stores the alias and port the
  // server came up with (a generated alias, a fallback port), re-opens the multicast listener
  // and reads the local addresses again. Returns that alias and port; the steps done before a
  // failure stay done and the failure reaches the caller.
  asio::awaitable<std::optional<ServerSummary>> restartServer();

 private:
  void follow();
  asio::awaitable<void> readAutoStart();

  platform::state::Container& _container;
  std::shared_ptr<DesktopIntegration> _integration;
  std::vector<platform::state::Subscription> _subscriptions;
};

extern const platform::state::NotifierProvider<SettingsTabController> settingsTabControllerProvider;

}  // namespace zt::app
