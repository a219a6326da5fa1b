/*
 * Keeps one view model in step with the settings, the server and the device information, and runs
 * the longer operations of the settings screen. The constructor reads the three states into the
 * first model and follow() subscribes to their changes; the provider then starts init() in the
 * background to add the flags only the desktop knows. Each update copies state(), changes its own
 * fields and publishes the copy, so updates from different sources do not undo each other. Stored
 * settings and server changes come back to the screen through the subscriptions, desktop flags
 * through a fresh read.
 */
#include "app/provider/settings/settings_tab_controller.h"

#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/network/discovery/scan_actions.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/startup/app_providers.h"
#include "app/util/native/desktop_integration.h"
#include "app/util/native/native_providers.h"
#include "common/util/logger.h"
#include "platform/async/sleep.h"
#include "platform/state/container.h"

namespace zt::app {

namespace state = platform::state;

namespace {

const common::Logger kLog("SettingsTab");

// The theme animation runs this long before the system bars follow the new brightness.
constexpr auto kThemeAnimation = std::chrono::milliseconds(500);

// Summaries compare by value, so a change in a part of ServerState other than alias, port and
// https gives an equal summary.
std::optional<ServerSummary> summaryOf(const std::optional<ServerState>& server) {
  if (!server) return std::nullopt;
  return ServerSummary{server->alias, server->port, server->https};
}

// A container may run without a value for dynamicColorsProvider; reading it then throws, and that
// counts as no accent colours. Other exceptions pass through.
bool hasDynamicColors(state::Container& container) {
  try {
    return container.read(dynamicColorsProvider).has_value();
  } catch (const state::ProviderNotInitializedError&) {
    return false;
  }
}

}  // namespace

std::vector<ColorMode> colorModesFor(bool dynamicColors) {
  std::vector<ColorMode> modes{ColorMode::system, ColorMode::zentrove, ColorMode::oled,
                               ColorMode::yaru};
  // Relies on system being the first element. Without accent colours the list is zentrove, oled,
  // yaru.
  if (!dynamicColors) modes.erase(modes.begin());
  return modes;
}

SettingsTabController::SettingsTabController(state::Container& container,
                                             std::shared_ptr<DesktopIntegration> integration,
                                             bool dynamicColors)
    : Notifier([&] {
        SettingsTabVm vm;
        vm.settings = container.read(settingsProvider);
        // Taken from the stored setting at construction only. The settings watcher leaves it
        // alone, so from then on setAdvanced() decides what the screen shows.
        vm.advanced = vm.settings.advancedSettings;
        vm.serverState = summaryOf(container.read(serverProvider));
        vm.deviceInfo = container.read(deviceInfoProvider);
        vm.colorModes = colorModesFor(dynamicColors);
        return vm;
      }()),
      _container(container),
      _integration(std::move(integration)) {
  // Comes last because the callbacks use state() and the members, which have to exist by then.
  follow();
}

SettingsTabController::~SettingsTabController() = default;

// The subscriptions are kept in a member, next to the controller whose this the callbacks capture.
void SettingsTabController::follow() {
  _subscriptions.push_back(_container.watch(settingsProvider, [this](const SettingsState& s) {
    SettingsTabVm next = state();
    next.settings = s;
    setState(std::move(next));
  }));
  _subscriptions.push_back(
      _container.watch(serverProvider, [this](const std::optional<ServerState>& s) {
        SettingsTabVm next = state();
        next.serverState = summaryOf(s);
        setState(std::move(next));
      }));
  _subscriptions.push_back(
      _container.watch(deviceInfoProvider, [this](const common::DeviceInfoResult& d) {
        SettingsTabVm next = state();
        next.deviceInfo = d;
        setState(std::move(next));
      }));
}

asio::awaitable<void> SettingsTabController::init() {
  // Publishes its two flags by itself, so they show even when the context menu read after it
  // fails.
  co_await readAutoStart();
  auto reading = _integration->isContextMenuEnabled();
  const bool contextMenu = co_await std::move(reading);
  // Taken after the wait, so that changes the watchers published in the meantime are already in
  // the copy.
  SettingsTabVm next = state();
  next.showInContextMenu = contextMenu;
  setState(std::move(next));
}

// Both flags are read before the one setState(), so the screen gets them as a pair and not
// autostart first with an old hidden flag.
asio::awaitable<void> SettingsTabController::readAutoStart() {
  auto enabled = _integration->isAutoStartEnabled();
  const bool on = co_await std::move(enabled);
  auto hiddenRead = _integration->isAutoStartHidden();
  const bool hidden = co_await std::move(hiddenRead);
  SettingsTabVm next = state();
  next.autoStart = on;
  next.autoStartLaunchHidden = hidden;
  setState(std::move(next));
}

asio::awaitable<void> SettingsTabController::changeTheme(ThemeMode mode) {
  // The new theme is stored and published before the wait; the 500 ms delay only the completion of
  // this call.
  auto storing = _container.notifier(settingsProvider).setTheme(mode);
  co_await std::move(storing);
  // The desktop has no system bars to restyle; the wait keeps the order of a theme change.
  auto waiting = platform::sleepFor(kThemeAnimation);
  co_await std::move(waiting);
}

// For oled two writes follow each other: the colour mode is stored and published, then the dark
// theme. If the first fails the second is not tried. The other modes leave the theme as it is, so
// going back from oled does not restore an earlier one.
asio::awaitable<void> SettingsTabController::changeColorMode(ColorMode mode) {
  SettingsService& settings = _container.notifier(settingsProvider);
  auto storing = settings.setColorMode(mode);
  co_await std::move(storing);
  if (mode == ColorMode::oled) {
    auto dark = settings.setTheme(ThemeMode::dark);
    co_await std::move(dark);
  }
}

// Changes the view model only; the stored advancedSettings value stays as it is.
void SettingsTabController::setAdvanced(bool value) {
  SettingsTabVm next = state();
  next.advanced = value;
  setState(std::move(next));
}

// Each switch reads the entry back after its call: what the system holds is what shows, also
// when the call failed half-way.
asio::awaitable<void> SettingsTabController::toggleAutoStart() {
  // Both flags are taken before the first wait, so the choice and the hidden argument come from
  // the same model.
  const bool on = state().autoStart;
  const bool hidden = state().autoStartLaunchHidden;
  if (on) {
    auto removing = _integration->disableAutoStart();
    co_await std::move(removing);
  } else {
    auto creating = _integration->enableAutoStart(hidden);
    co_await std::move(creating);
  }
  co_await readAutoStart();
}

asio::awaitable<void> SettingsTabController::toggleAutoStartLaunchHidden() {
  if (!state().autoStart) co_return;
  const bool hidden = state().autoStartLaunchHidden;
  // The entry is enabled again with the opposite flag: with hidden false this calls
  // enableAutoStart(true).
  auto rewriting = _integration->enableAutoStart(!hidden);
  co_await std::move(rewriting);
  co_await readAutoStart();
}

asio::awaitable<void> SettingsTabController::toggleShowInContextMenu() {
  if (state().showInContextMenu) {
    auto removing = _integration->disableContextMenu();
    co_await std::move(removing);
  } else {
    auto creating = _integration->enableContextMenu();
    co_await std::move(creating);
  }
  auto reading = _integration->isContextMenuEnabled();
  const bool exists = co_await std::move(reading);
  SettingsTabVm next = state();
  next.showInContextMenu = exists;
  setState(std::move(next));
}

asio::awaitable<void> SettingsTabController::startServer() {
  auto starting = _container.notifier(serverProvider).startServerFromSettings();
  co_await std::move(starting);
}

asio::awaitable<void> SettingsTabController::stopServer() {
  auto stopping = _container.notifier(serverProvider).stopServer();
  co_await std::move(stopping);
}

asio::awaitable<std::optional<ServerSummary>> SettingsTabController::restartServer() {
  // A copy, because the settings can change while the restart is being awaited.
  const SettingsState settings = _container.read(settingsProvider);
  const std::string alias = settings.alias;
  const bool https = settings.https;
  const int port = static_cast<int>(settings.port);
  auto restarting = _container.notifier(serverProvider).restartServer(alias, https, port);
  const std::optional<ServerState> started = co_await std::move(restarting);
  std::optional<ServerSummary> summary = summaryOf(started);
  // With port 5000 set and the server started on 5001, the setting becomes 5001, so the screen and
  // the next start use the port in use. Without a started server neither value is written.
  if (summary) {
    const std::string boundAlias = summary->alias;
    const std::int64_t boundPort = summary->port;
    auto storingAlias = _container.notifier(settingsProvider).setAlias(boundAlias);
    co_await std::move(storingAlias);
    auto storingPort = _container.notifier(settingsProvider).set(kPortSetting, boundPort);
    co_await std::move(storingPort);
  }
  // Also reached when no server came up; an exception from the restart or from one of the two
  // writes leaves before it.
  _container.dispatch(IsolateSendMulticastRestartListenerAction());
  // Detached, so the summary is returned without waiting for the addresses, and a failure there is
  // a warning rather than a failed restart.
  _container.dispatchDetached(localIpProvider, FetchLocalIpAction(), [](std::exception_ptr e) {
    if (e) kLog.warning("Reading the local addresses failed", common::describeException(e));
  });
  co_return summary;
}

const state::NotifierProvider<SettingsTabController> settingsTabControllerProvider{
    [](state::Ref& ref) {
      // The accent colours are asked for once, here; the list of colour modes is not rebuilt
      // later.
      auto controller = std::make_unique<SettingsTabController>(
          ref, ref.read(desktopIntegrationProvider), hasDynamicColors(ref));
      // The controller is returned before the desktop flags are known. A failure is logged and
      // leaves the flags not yet published at false.
      ref.spawnDetached(controller->init(), [](std::exception_ptr e) {
        if (e) kLog.warning("Reading the desktop integration failed", common::describeException(e));
      });
      return controller;
    }};

}  // namespace zt::app
