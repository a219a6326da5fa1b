#include "app/provider/startup/program_core.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/core_api/native_core.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/call/call_routes.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/floating_message/desktop_floating_message_service.h"
#include "app/provider/group/group_routes.h"
#include "app/provider/group_call/group_call_routes.h"
#include "app/provider/group_call/group_call_service.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/ui_message.h"
#include "app/provider/network/discovery/nearby_devices_refresh_watcher.h"
#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/discovery/scan_actions.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/notification/notification_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/pick/pick_file_action.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/signaling/signaling_service.h"
#include "app/provider/startup/app_providers.h"
#include "app/provider/startup/program_wiring.h"
#include "app/provider/startup/single_instance.h"
#include "app/util/blocking_pool_provider.h"
#include "app/util/native/app_info.h"
#include "app/util/native/desktop_integration.h"
#include "app/util/native/native_providers.h"
#include "app/util/native/screen_context.h"
#include "common/model/ports.h"
#include "common/src/isolate/http_wrapper.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/task/discovery/discovery_isolates.h"
#include "common/util/logger.h"
#include "platform/prefs/shared_preferences_file.h"

namespace zt::app {

namespace state = platform::state;

namespace {

const common::Logger kInitLog("Zentrove.Init");
const common::Logger kWindowLog("Zentrove.Window");
// How long the exit waits for the chat's last store writes.
constexpr std::chrono::seconds kChatSettleLimit{5};

std::string describe(const std::exception_ptr& error) {
  return common::describeException(error);
}

// The chosen language, or the device's when none is chosen.
void applyLocale(const std::optional<std::string>& locale) {
  if (locale)
    LocaleSettings::instance().setLocaleRaw(*locale);
  else
    LocaleSettings::instance().useDeviceLocale();
}

// Runs step on the shell's thread and resumes on the core loop once it ran, with its error if
// it threw. When the target drops the step (the shell is gone) the coroutine never resumes;
// the loop's shutdown destroys it.
asio::awaitable<void> onShell(platform::CallbackTarget target, std::function<void()> step) {
  const asio::any_io_executor home = co_await asio::this_coro::executor;
  auto initiate = [target = std::move(target), home, step = std::move(step)](auto handler) {
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    target.post([home, step, resume] {
      std::exception_ptr error;
      try {
        step();
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(home, [resume, error] { (*resume)(error); });
    });
  };
  auto hop = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      std::move(initiate), asio::use_awaitable);
  co_await std::move(hop);
}

void exitProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The program's server delegate; the window's part is delivered on the shell's thread.
class ShellServerDelegate final : public ProgramServerDelegate {
 public:
  ShellServerDelegate(state::Container& container, ProgramShell& shell)
      : ProgramServerDelegate(container), _shell(shell) {}

  void showFromTray() override {
    ProgramShell* shell = &_shell;
    shell->target().post([shell] { shell->showFromTray(); });
  }

 private:
  ProgramShell& _shell;
};

}  // namespace

ProgramCore::ProgramCore(ProgramShell& shell, ProgramCoreOptions options)
    : _shell(shell), _options(std::move(options)) {
  if (!_options.loadNativeCore) {
    _options.loadNativeCore = [] { NativeCore::instance().init(); };
    if (!_options.shutdownNativeCore) {
      _options.shutdownNativeCore = [] { NativeCore::instance().shutdown(); };
    }
  }
  if (!_options.enableContextMenu) {
    _options.enableContextMenu = [] {
      DesktopIntegration integration(processIntegrationOptions());
      integration.enableContextMenuBlocking();
    };
  }
  if (!_options.exitProcess) _options.exitProcess = exitProcessNow;
  // Errors that escape a handler of the core loop are logged, and the loop goes on.
  _core.setErrorHandler([](std::exception_ptr error) {
    kInitLog.severe("Unhandled error on the core loop", describe(error));
  });
}

ProgramCore::~ProgramCore() {
  _core.shutdown();
  // Before the container: work still on the pool may use its services.
  _blocking->join();
  _container.reset();
  _persistence.reset();
  // The container held the program's native handles; with them gone the core can end.
  if (_options.shutdownNativeCore) _options.shutdownNativeCore();
}

void ProgramCore::start() {
  _core.start();
  _core.post([this] { asio::co_spawn(_core.executor(), runPreInit(), asio::detached); });
}

// ----- preInit

asio::awaitable<void> ProgramCore::runPreInit() {
  std::exception_ptr failure;
  std::string stack;
  try {
    co_await preInit();
  } catch (...) {
    failure = std::current_exception();
    stack = common::currentStackTrace();
  }
  if (!failure) co_return;
  std::string error = describe(failure);
  _shell.target().post([this, error = std::move(error), stack = std::move(stack)] {
    _shell.showInitError(error, stack);
  });
}

asio::awaitable<void> ProgramCore::preInit() {
  // A missing native core, or one built from another interface, ends start-up here.
  _options.loadNativeCore();

  const std::optional<DynamicColors> colors = getDynamicColors();

  // A first start names this device in the user's language.
  initI18n();
  LocaleSettings::instance().useDeviceLocale();
  const AliasGeneratorTexts aliasTexts = aliasGeneratorTexts(t());

  PersistenceInitOptions options = _options.persistence;
  options.dynamicColorsAvailable = colors.has_value();
  options.aliasTexts = &aliasTexts;
  options.enableContextMenu = _options.enableContextMenu;
  auto initialize = [options] { return PersistenceService::initialize(options); };
  std::optional<std::filesystem::path> lockedSettings;
  try {
    _persistence = co_await platform::runBlocking(_blocking->executor(), std::move(initialize));
  } catch (const platform::prefs::SettingsInUseError& e) {
    lockedSettings = e.file();
  }
  if (_persistence && _persistence->isFirstAppStart() && !_persistence->isPortableMode()) {
    // The send-to entry of file managers; whether it worked is not looked at.
    co_await platform::runBlocking(_blocking->executor(), _options.enableContextMenu);
  }

  // Another instance on the same settings takes the arguments; this process then ends. While
  // it runs it holds the settings, so the hand-over reads what it needs straight from the file.
  if (lockedSettings) {
    HandshakeTarget target = readHandshakeTarget(*lockedSettings);
    std::vector<int> ports = handOverPorts(target);
    std::vector<std::string> args = _options.args;
    const bool handedOver = co_await handOverToLockingInstance(
        std::move(target), std::move(args), std::move(ports), kLockedHandOverLimit);
    if (handedOver) {
      _options.exitProcess(0);
      co_return;
    }
    // The settings stay in the other process's hands: this launch cannot run on them, and an
    // error screen left open would only hide that the arguments were not taken.
    kInitLog.severe("Another instance holds the settings and did not take the arguments",
                    lockedSettings->string());
    _options.exitProcess(1);
    co_return;
  }
  {
    StoredSettings& stored = _persistence->settings();
    const HandshakeTarget target{.port = common::usablePort(stored.get(kPortSetting)),
                                 .https = stored.get(kHttpsSetting),
                                 .showToken = stored.getShowToken(),
                                 .securityContext = _persistence->securityContext()};
    auto client = createHandshakeClient(co_await asio::this_coro::executor, target.securityContext);
    HandshakeTarget asked = target;
    std::vector<std::string> args = _options.args;
    const bool handedOver =
        co_await handOverToRunningInstance(*client, std::move(asked), std::move(args));
    if (handedOver) {
      _options.exitProcess(0);
      co_return;
    }
  }
  StoredSettings& settings = _persistence->settings();
  applyLocale(settings.getLocale(kSupportedLanguageTags));

  DesktopStart desktop{.saveWindowPlacement = settings.get(kSaveWindowPlacementSetting),
                       .stored = {}};
  if (const auto dims = settings.getWindowLastDimensions()) {
    desktop.stored = WindowDimensions{{dims->offsetX, dims->offsetY}, {dims->width, dims->height}};
  }
  std::function<void()> setUpDesktop = [this, desktop] { _shell.setUpDesktop(desktop); };
  co_await onShell(_shell.target(), std::move(setUpDesktop));
  // A quit while the window was set up: nothing more to start.
  if (_stopping) co_return;

  buildContainer();
  common::IsolateSetupAction setup(common::AndroidUriContentStreamResolver{},
                                   logLevelFor(_options.args));
  auto startingWorkers = _container->dispatchAsync(common::parentIsolateProvider, std::move(setup));
  co_await std::move(startingWorkers);
  if (_stopping) co_return;
  bindScreenToState();
  std::function<void()> buildRoot = [this] { _shell.buildRootView(*_container); };
  co_await onShell(_shell.target(), std::move(buildRoot));
}

void ProgramCore::buildContainer() {
  PersistenceService& persistence = *_persistence;
  auto blocking = _blocking->executor();
  std::vector<state::Override> overrides{
      blockingPoolProvider.overrideWithValue(_blocking),
      persistenceProvider.overrideWithValue(std::ref(persistence)),
      persistenceWriterProvider.overrideWith(
          [blocking](state::Ref&) { return PersistenceWriter(blocking); }),
      deviceRawInfoProvider.overrideWithValue(getDeviceInfo()),
      appArgumentsProvider.overrideWithValue(_options.args),
      tvProvider.overrideWithValue(checkIfTv()),
      dynamicColorsProvider.overrideWithValue(getDynamicColors()),
      common::isolateStartersProvider.overrideWith(
          [](state::Ref&) { return common::withDiscoveryIsolateStarters(); }),
      common::parentIsolateProvider.overrideWith([](state::Ref& ref) {
        // The workers' start snapshot is made from the container the first time it is read.
        common::SyncState start = startSyncState(
            ref.read(settingsProvider), ref.read(persistenceProvider).get().securityContext(),
            ref.read(deviceInfoProvider), ref.read(profileAvatarProvider));
        start.rootIsolateToken = std::make_shared<const int>(0);
        start.httpClientFactory = common::HttpWrapper::create;
        return std::make_unique<common::IsolateController>(
            common::ParentIsolateState::initial(std::move(start)));
      }),
      appVisibilitySourceProvider.overrideWith(
          [](state::Ref& ref) { return makeAppVisibilitySource(ref); }),
      floatingMessageSinkProvider.overrideWith(
          [](state::Ref& ref) { return makeFloatingMessageSink(ref); }),
      floatingMessageShowSendTabProvider.overrideWith(
          [](state::Ref& ref) { return makeShowSendTab(ref); }),
      chatNotificationsProvider.overrideWith(
          [](state::Ref& ref) { return makeChatNotifications(ref); }),
      chatMediaProvider.overrideWith([](state::Ref& ref) { return makeChatMediaSource(ref); }),
      serverDelegateProvider.overrideWith(
          [shell = &_shell](state::Ref& ref) -> std::shared_ptr<ServerDelegate> {
            return std::make_shared<ShellServerDelegate>(ref, *shell);
          }),
      sendProvider.overrideWith([](state::Ref& ref) { return makeProgramSendNotifier(ref); }),
  };
  for (state::Override& o : _options.overrides) overrides.push_back(std::move(o));
  _options.overrides.clear();
  _container = std::make_unique<state::Container>(_core, std::move(overrides));
  _container->setErrorHandler(
      [](std::exception_ptr error) { kInitLog.warning("An action failed", describe(error)); });
}

// The values the screen shows are created here, on the core loop, so the shell can read their
// snapshots and get their changes.
void ProgramCore::bindScreenToState() {
  state::Container& c = *_container;
  c.notifier(appVisibilityProvider);
  c.notifier(homePageControllerProvider);
  c.notifier(serverProvider).addRouteInstaller(groupRouteInstaller(c));
  c.notifier(serverProvider).addRouteInstaller(callRouteInstaller(c));
  c.notifier(serverProvider).addRouteInstaller(groupCallRouteInstaller(c));
  // Made now: it restores interrupted rooms (and their notes) and guards one-to-one calls.
  c.notifier(groupCallProvider);
  const platform::CallbackTarget target = _shell.target();
  ProgramShell* shell = &_shell;
  _refreshWatcher = std::make_unique<NearbyDevicesRefreshWatcher>(c);

  auto look = [](const SettingsState& s) { return ScreenLook{s.theme, s.colorMode, s.locale}; };
  _subscriptions.push_back(c.watch(
      settingsProvider, look, [shell](const ScreenLook& l) { shell->showLook(l); }, target));

  _subscriptions.push_back(c.watch(
      settingsProvider, [](const SettingsState& s) { return s.locale; },
      [](const std::optional<std::string>& locale) { applyLocale(locale); }));

  _subscriptions.push_back(c.watch(
      homePageControllerProvider, [](const HomePageVm& vm) { return vm.activeTab; },
      [shell](const HomeTab& tab) { shell->showActiveTab(tab); }, target));

  auto devices = [](const NearbyDevicesState& s) {
    std::vector<common::Device> out;
    for (const auto& [key, device] : s.allDevices()) out.push_back(device);
    return out;
  };
  _subscriptions.push_back(c.watch(
      nearbyDevicesProvider, devices,
      [shell](const std::vector<common::Device>& found) { shell->showDevices(found); }, target));
}

// ----- what the shell reports

void ProgramCore::setLifecycleState(AppLifecycleState lifecycle) {
  _core.post([this, lifecycle] {
    if (!_container || _stopping) return;
    state::Container& c = *_container;
    c.notifier(appVisibilityProvider).setLifecycleState(lifecycle);
    if (lifecycle != AppLifecycleState::resumed) return;
    // Back in front: the addresses may have changed, and peers may have come and gone.
    c.dispatch(localIpProvider, InitLocalIpAction());
    c.dispatchDetached(
        RefreshNearbyDevicesAction(true, 2, "app_resumed", std::chrono::milliseconds(0)));
  });
}

void ProgramCore::storeWindowPosition(WindowPosition at) {
  _core.post([this, at] {
    if (!_container) return;
    state::Container& c = *_container;
    PersistenceService& persistence = c.read(persistenceProvider).get();
    c.read(persistenceWriterProvider)
        .start(
            [&persistence, at] {
              persistence.settings().setWindowOffsetX(at.x);
              persistence.settings().setWindowOffsetY(at.y);
            },
            [](std::exception_ptr e) {
              kWindowLog.warning("Failed to store position", describe(e));
            });
  });
}

void ProgramCore::storeWindowSize(WindowSize size) {
  _core.post([this, size] {
    if (!_container) return;
    state::Container& c = *_container;
    PersistenceService& persistence = c.read(persistenceProvider).get();
    c.read(persistenceWriterProvider)
        .start(
            [&persistence, size] {
              persistence.settings().setWindowHeight(size.height);
              persistence.settings().setWindowWidth(size.width);
            },
            [](std::exception_ptr e) { kWindowLog.warning("Failed to store size", describe(e)); });
  });
}

void ProgramCore::paste(std::shared_ptr<ScreenContext> screen) {
  _core.post([this, screen = std::move(screen)] {
    if (!_container) return;
    asio::co_spawn(_core.executor(), pasteOnLoop(screen), asio::detached);
  });
}

asio::awaitable<void> ProgramCore::pasteOnLoop(std::shared_ptr<ScreenContext> screen) {
  state::Container& c = *_container;
  std::exception_ptr failure;
  try {
    PickFileAction pick(FilePickerOption::clipboard, screen);
    auto picking = c.dispatchAsync(std::move(pick));
    co_await std::move(picking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) kInitLog.warning("Pasting failed", describe(failure));
  if (screen->mounted()) c.dispatch(homePageControllerProvider, ChangeTabAction(HomeTab::send));
}

// ----- postInit

void ProgramCore::postInit(bool fromAppStart) {
  _core.post([this, fromAppStart] {
    asio::co_spawn(_core.executor(), runPostInit(fromAppStart), asio::detached);
  });
}

asio::awaitable<void> ProgramCore::runPostInit(bool fromAppStart) {
  state::Container& c = *_container;
  ProgramShell* shell = &_shell;
  std::exception_ptr failure;
  try {
    // The chat is open before the first request can reach it.
    c.notifier(chatProvider);
    auto starting = c.notifier(serverProvider).startServerFromSettings();
    co_await std::move(starting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    kInitLog.warning("Starting the server failed", describe(failure));
    std::string message = simplifyUiMessage(failure);
    _shell.target().post(
        [shell, message = std::move(message)] { shell->showServerError(message); });
  }
  if (!_watchingServer) {
    // From the first start on, the window shows whether the server runs.
    _watchingServer = true;
    _subscriptions.push_back(c.watch(
        serverProvider, [](const std::optional<ServerState>& s) { return s.has_value(); },
        [shell](const bool& running) { shell->showServerRunning(running); }, _shell.target()));
    const bool running = c.notifier(serverProvider).state().has_value();
    _shell.target().post([shell, running] { shell->showServerRunning(running); });
  }
  try {
    c.dispatchDetached(StartMulticastListener(), [](std::exception_ptr error) {
      kInitLog.warning("Multicast listener ended", describe(error));
    });
  } catch (const std::exception& e) {
    kInitLog.warning("Starting multicast listener failed", e.what());
  }
  if (!_signalingStarted) {
    // One connection per configured signaling server, for the life of the program.
    _signalingStarted = true;
    try {
      c.dispatch(signalingProvider, SetupSignalingConnection());
    } catch (const std::exception& e) {
      kInitLog.warning("Starting signaling failed", e.what());
    }
  }
  if (fromAppStart) co_await handleAppStartArguments();
}

asio::awaitable<void> ProgramCore::handleAppStartArguments() {
  state::Container& c = *_container;
  LoadSelectionFromArgsAction load(c.read(appArgumentsProvider));
  auto loading = c.dispatchAsync(std::move(load));
  const bool added = co_await std::move(loading);
  if (added) c.dispatch(homePageControllerProvider, ChangeTabAction(HomeTab::send));
}

// ----- stop

void ProgramCore::stop(std::function<void()> done) {
  auto finished = std::make_shared<std::function<void()>>(std::move(done));
  auto stopping = [this, finished] {
    _stopping = true;
    auto finish = [finished](std::exception_ptr error) {
      if (error) kInitLog.warning("Stopping the server failed", describe(error));
      (*finished)();
    };
    asio::co_spawn(_core.executor(), stopServices(), std::move(finish));
  };
  // A loop that never ran, or has ended, has nothing left to stop.
  if (!_core.isRunning() || !_core.post(std::move(stopping))) (*finished)();
}

asio::awaitable<void> ProgramCore::stopServices() {
  _subscriptions.clear();
  _refreshWatcher.reset();
  if (!_container) co_return;
  // The application is detached: the workers end with it.
  try {
    _container->dispatch(common::parentIsolateProvider, common::IsolateDisposeAction());
  } catch (const std::exception& e) {
    kInitLog.warning("Stopping the workers failed", e.what());
  }
  if (_container->notifier(serverProvider).state()) {
    auto stopping = _container->notifier(serverProvider).stopServer();
    co_await std::move(stopping);
  }
  // What the stop finalised in the chat, and the outcomes of received files it still stores
  // behind, reach the stores before the loop ends; a stuck store does not hold the exit.
  auto settling = _container->notifier(chatProvider).whenIdleWithin(kChatSettleLimit);
  if (!co_await std::move(settling)) kInitLog.warning("The chat did not settle before the exit");
}

}  // namespace zt::app
