#include "app/entry/app_runtime.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QTimer>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/core_api/native_core.h"
#include "app/config/app_providers.h"
#include "app/config/single_instance.h"
#include "app/entry/messenger_app_channel.h"
#include "app/entry/thread_hops.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/floating_message/desktop_floating_message_service.h"
#include "app/provider/lifecycle/app_visibility_service.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/locale_settings.h"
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
#include "app/provider/startup/program_wiring.h"
#include "app/provider/ui/ui_port_provider.h"
#include "app/util/native/desktop_integration.h"
#include "app/util/native/native_providers.h"
#include "app/util/ui_message.h"
#include "app/widget/qt_screen_context.h"
#include "app/widget/qt_ui_port.h"
#include "common/model/ports.h"
#include "common/src/isolate/http_wrapper.h"
#include "common/src/task/discovery/discovery_isolates.h"
#include "common/util/logger.h"
#include "platform/prefs/shared_preferences_file.h"
#include "platform/qt/clipboard/qt_clipboard_service.h"
#include "platform/qt/dialogs/qt_file_dialog_service.h"
#include "platform/qt/qt_thread.h"
#include "platform/qt/sound/qt_sound_player.h"

namespace zt::app {

namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kInitLog("Zentrove.Init");
const common::Logger kWindowLog("Zentrove.Window");
// How long the exit waits for the chat's last store writes.
constexpr std::chrono::seconds kChatSettleLimit{5};

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

std::vector<DisplayArea> displayAreas() {
  std::vector<DisplayArea> areas;
  for (const QRect& r : qt::WindowService::displayAreas())
    areas.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
  return areas;
}

DisplayArea primaryDisplayArea() {
  const QRect r = qt::WindowService::primaryDisplayArea();
  return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// Read before the program's own palette replaces the desktop's.
bool desktopPaletteIsDark() {
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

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

// The program's assets sit beside the UI program (data/assets), in the build tree as installed.
std::filesystem::path assetsFolder() {
  const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
  for (const std::filesystem::path& folder : {program / "data" / "assets", program / "assets"}) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return folder;
  }
  return program / "data" / "assets";
}

}  // namespace

AppRuntime::AppRuntime(const qt::HostTable& host, ProgramArguments args, QObject* parent)
    : QObject(parent),
      _frame(host.windowFrame),
      _messenger(host.messenger),
      _args(std::move(args)),
      _systemDark(desktopPaletteIsDark()) {
  // Errors that escape a handler of the core loop are logged, and the loop goes on.
  _core.setErrorHandler([](std::exception_ptr error) {
    kInitLog.severe("Unhandled error on the core loop", describe(error));
  });
  connect(qApp, &QCoreApplication::aboutToQuit, this, &AppRuntime::shutdown);
}

AppRuntime::~AppRuntime() {
  shutdown();
}

void AppRuntime::start() {
  _core.start();
  _core.post([this] { asio::co_spawn(_core.executor(), runPreInit(), asio::detached); });
}

// ----- preInit: core loop

asio::awaitable<void> AppRuntime::runPreInit() {
  std::exception_ptr failure;
  std::string stack;
  try {
    co_await preInit();
  } catch (...) {
    failure = std::current_exception();
    stack = common::currentStackTrace();
  }
  if (!failure) co_return;
  const QString error = text(describe(failure));
  const QString trace = text(stack);
  qt::postToQt(this, [this, error, trace] { showInitErrorApp(error, trace); });
}

asio::awaitable<void> AppRuntime::preInit() {
  // A missing native core, or one built from another interface, ends start-up here.
  NativeCore::instance().init();

  const std::optional<DynamicColors> colors = getDynamicColors();

  // A first start names this device in the user's language.
  initI18n();
  LocaleSettings::instance().useDeviceLocale();
  const AliasGeneratorTexts aliasTexts = aliasGeneratorTexts(t());

  PersistenceInitOptions options;
  options.dynamicColorsAvailable = colors.has_value();
  options.aliasTexts = &aliasTexts;
  options.enableContextMenu = [] {
    DesktopIntegration integration(processIntegrationOptions());
    integration.enableContextMenuBlocking();
  };
  auto initialize = [options] { return PersistenceService::initialize(options); };
  std::optional<std::filesystem::path> lockedSettings;
  try {
    _persistence = co_await runBlocking(_blocking.get_executor(), std::move(initialize));
  } catch (const platform::prefs::SettingsInUseError& e) {
    lockedSettings = e.file();
  }
  if (_persistence && _persistence->isFirstAppStart() && !_persistence->isPortableMode()) {
    // The send-to entry of file managers; whether it worked is not looked at.
    auto addSendTo = [] {
      DesktopIntegration integration(processIntegrationOptions());
      return integration.enableContextMenuBlocking();
    };
    co_await runBlocking(_blocking.get_executor(), std::move(addSendTo));
  }

  // Another instance on the same settings takes the arguments; this process then ends. While
  // it runs it holds the settings, so the hand-over reads what it needs straight from the file.
  if (lockedSettings) {
    HandshakeTarget target = readHandshakeTarget(*lockedSettings);
    std::vector<int> ports = handOverPorts(target);
    std::vector<std::string> args = _args;
    const bool handedOver = co_await handOverToLockingInstance(
        std::move(target), std::move(args), std::move(ports), kLockedHandOverLimit);
    if (handedOver) exitProcessNow(0);
    // The settings stay in the other process's hands: this launch cannot run on them, and an
    // error screen left open would only hide that the arguments were not taken.
    kInitLog.severe("Another instance holds the settings and did not take the arguments",
                    lockedSettings->string());
    exitProcessNow(1);
  }
  {
    StoredSettings& stored = _persistence->settings();
    const HandshakeTarget target{.port = common::usablePort(stored.getPort()),
                                 .https = stored.isHttps(),
                                 .showToken = stored.getShowToken(),
                                 .securityContext = _persistence->securityContext()};
    auto client = createHandshakeClient(co_await asio::this_coro::executor, target.securityContext);
    HandshakeTarget asked = target;
    std::vector<std::string> args = _args;
    const bool handedOver =
        co_await handOverToRunningInstance(*client, std::move(asked), std::move(args));
    if (handedOver) exitProcessNow(0);
  }
  StoredSettings& settings = _persistence->settings();
  applyLocale(settings.getLocale(kSupportedLanguageTags));

  std::optional<WindowDimensions> stored;
  if (const auto dims = settings.getWindowLastDimensions()) {
    stored = WindowDimensions{{dims->offsetX, dims->offsetY}, {dims->width, dims->height}};
  }
  const bool savePlacement = settings.getSaveWindowPlacement();
  auto desktop = [this, savePlacement, stored] { setUpDesktop(savePlacement, stored); };
  co_await onQtThread(this, std::move(desktop));

  buildContainer();
  common::IsolateSetupAction setup(common::AndroidUriContentStreamResolver{}, logLevelFor(_args));
  auto startingWorkers = _container->dispatchAsync(parentIsolateProvider, std::move(setup));
  co_await std::move(startingWorkers);
  bindScreenToState();
  auto root = [this] { buildRootView(); };
  co_await onQtThread(this, std::move(root));
}

void AppRuntime::buildContainer() {
  PersistenceService& persistence = *_persistence;
  auto blocking = _blocking.get_executor();
  QPointer<AppRuntime> self(this);
  std::vector<state::Override> overrides{
      persistenceProvider.overrideWithValue(std::ref(persistence)),
      persistenceWriterProvider.overrideWith(
          [blocking](state::Ref&) { return PersistenceWriter(blocking); }),
      deviceRawInfoProvider.overrideWithValue(getDeviceInfo()),
      appArgumentsProvider.overrideWithValue(_args),
      tvProvider.overrideWithValue(checkIfTv()),
      dynamicColorsProvider.overrideWithValue(getDynamicColors()),
      common::isolateStartersProvider.overrideWith(
          [](state::Ref&) { return common::withDiscoveryIsolateStarters(); }),
      parentIsolateProvider.overrideWith([](state::Ref& ref) {
        // The workers' start snapshot is made from the container the first time it is read.
        SyncState start = startSyncState(
            ref.read(settingsProvider), ref.read(persistenceProvider).get().securityContext(),
            ref.read(deviceInfoProvider), ref.read(profileAvatarProvider));
        start.rootIsolateToken = std::make_shared<const int>(0);
        start.httpClientFactory = common::HttpWrapper::create;
        return std::make_unique<IsolateController>(ParentIsolateState::initial(std::move(start)));
      }),
      audioPlayerFactoryProvider.overrideWithValue(
          qt::qtSoundPlayerFactory([assets = assetsFolder()](std::string_view asset) {
            return soundAssetFile(assets, asset);
          })),
      appVisibilitySourceProvider.overrideWith(
          [](state::Ref& ref) { return makeAppVisibilitySource(ref); }),
      floatingMessageSinkProvider.overrideWith(
          [](state::Ref& ref) { return makeFloatingMessageSink(ref); }),
      floatingMessageShowSendTabProvider.overrideWith(
          [](state::Ref& ref) { return makeShowSendTab(ref); }),
      chatNotificationsProvider.overrideWith(
          [](state::Ref& ref) { return makeChatNotifications(ref); }),
      chatMediaProvider.overrideWith([](state::Ref& ref) { return makeChatMediaSource(ref); }),
      fileDialogServiceProvider.overrideWithValue(
          std::shared_ptr<platform::dialogs::FileDialogService>(
              std::make_shared<platform::dialogs::QtFileDialogService>([self]() -> QWidget* {
                return self && self->_window ? self->_window->window() : nullptr;
              }))),
      clipboardServiceProvider.overrideWithValue(
          std::shared_ptr<platform::clipboard::ClipboardService>(
              std::make_shared<platform::clipboard::QtClipboardService>())),
      appChannelProvider.overrideWithValue(
          std::shared_ptr<AppChannel>(std::make_shared<MessengerAppChannel>(_messenger))),
      uiPortProvider.overrideWithValue(std::shared_ptr<UiPort>(std::make_shared<QtUiPort>(
          this, [self]() -> QWidget* { return self ? self->_root.data() : nullptr; },
          [self]() -> DesktopShell* { return self ? self->_shell.get() : nullptr; }))),
      serverHooksProvider.overrideWith([self](state::Ref& ref) {
        ServerHooks hooks = makeProgramServerHooks(ref);
        hooks.showFromTray = [self] {
          if (!self) return;
          qt::postToQt(self, [self] {
            if (self && self->_shell) self->_shell->showFromTray();
          });
        };
        return hooks;
      }),
      sendProvider.overrideWith([](state::Ref& ref) { return makeProgramSendNotifier(ref); }),
  };
  _container = std::make_unique<state::Container>(_core, std::move(overrides));
  _container->setErrorHandler(
      [](std::exception_ptr error) { kInitLog.warning("An action failed", describe(error)); });
}

// The values the screen shows are created here, on the core loop, so the Qt thread can read
// their snapshots and get their changes.
void AppRuntime::bindScreenToState() {
  state::Container& c = *_container;
  c.notifier(appVisibilityProvider);
  c.notifier(homePageControllerProvider);
  c.notifier(serverProvider);
  const platform::CallbackTarget target = qt::qtTarget(this);
  _refreshWatcher = std::make_unique<NearbyDevicesRefreshWatcher>(c);

  struct Look {
    ThemeMode theme;
    ColorMode colorMode;
    std::optional<std::string> locale;
    bool operator==(const Look&) const = default;
  };
  auto look = [](const SettingsState& s) { return Look{s.theme, s.colorMode, s.locale}; };
  _subscriptions.push_back(c.watch(
      settingsProvider, look, [this](const Look& l) { applyTheme(l.theme, l.colorMode, l.locale); },
      target));

  _subscriptions.push_back(c.watch(
      settingsProvider, [](const SettingsState& s) { return s.locale; },
      [](const std::optional<std::string>& locale) { applyLocale(locale); }));

  _subscriptions.push_back(c.watch(
      homePageControllerProvider, [](const HomePageVm& vm) { return vm.activeTab; },
      [this](const HomeTab& tab) {
        if (_root) _root->homePage()->setActiveTab(tab);
      },
      target));

  auto rows = [](const NearbyDevicesState& s) {
    std::vector<NearbyDeviceRow> out;
    for (const auto& [key, device] : s.allDevices()) out.push_back(rowForDevice(device));
    return out;
  };
  _subscriptions.push_back(c.watch(
      nearbyDevicesProvider, rows,
      [this](const std::vector<NearbyDeviceRow>& devices) {
        if (_root) _root->homePage()->setDevices(devices);
      },
      target));
}

// ----- Qt thread

void AppRuntime::ensureWindowService() {
  if (_window) return;
  QWidget* window = _frame && _frame->mainWindow ? _frame->mainWindow() : nullptr;
  if (!window) throw std::runtime_error("The program has no main window");
  _window = std::make_unique<qt::WindowService>(window);
  _tray = std::make_unique<qt::TrayService>();
  _shell = std::make_unique<DesktopShell>(*_window, *_tray);
}

void AppRuntime::setUpDesktop(bool saveWindowPlacement, std::optional<WindowDimensions> stored) {
  ensureWindowService();
  _shell->initTray();

  _window->setMinimumSize(QSize(int(kMinimumWindowSize.width), int(kMinimumWindowSize.height)));
  const StartPlacement placement =
      chooseStartPlacement(saveWindowPlacement, stored, displayAreas(), primaryDisplayArea());
  _window->setSize(QSize(int(placement.size.width), int(placement.size.height)));
  if (placement.position)
    _window->setPosition(QPoint(int(placement.position->x), int(placement.position->y)));
  else
    _window->center();

  _startHidden = hasHiddenFlag(_args);
}

void AppRuntime::buildRootView() {
  state::Container* container = _container.get();
  HomePageHooks hooks{
      .changeTab =
          [container](HomeTab tab) {
            container->home().post([container, tab] {
              container->dispatch(homePageControllerProvider, ChangeTabAction(tab));
            });
          },
      .postInit =
          [this](bool fromAppStart) {
            _core.post([this, fromAppStart] {
              asio::co_spawn(_core.executor(), postInit(fromAppStart), asio::detached);
            });
          },
  };
  auto* root = new ZentroveApp(std::move(hooks));
  _root = root;
  if (_frame && _frame->embedView) _frame->embedView(root);

  // Now that the container exists, the tray and window report what they do.
  _shell->setVisibilitySink([container](std::function<void(AppVisibilityService&)> update) {
    container->home().post([container, update = std::move(update)] {
      update(container->notifier(appVisibilityProvider));
    });
  });
  _trayWatcher = std::make_unique<TrayWatcher>(*_shell);
  WindowWatcherHooks windowHooks{
      .minimizeToTray =
          [container] { return container->snapshot(settingsProvider)->minimizeToTray; },
      .storePosition = [this](QPoint p) { storePosition(p); },
      .storeSize = [this](QSize s) { storeSize(s); },
      .closeDetachedWindow = {},
      .closeWindow = {},
  };
  _windowWatcher = std::make_unique<WindowWatcher>(*_shell, std::move(windowHooks));
  _lifecycleWatcher =
      std::make_unique<LifeCycleWatcher>([this](AppLifecycleState s) { onLifecycleChange(s); });
  ShortcutActions shortcuts{
      .paste = [this] { paste(); },
      .popPage =
          [this] {
            if (_root) _root->popPage();
          },
      .closeWindow = {},
      .openSettings = {},
      .exitApp = {},
  };
  _shortcutWatcher = std::make_unique<ShortcutWatcher>(root, std::move(shortcuts));

  const SettingsState settings = *container->snapshot(settingsProvider);
  applyTheme(settings.theme, settings.colorMode, settings.locale);

  // The window is never shown before the root view has been drawn once.
  QTimer::singleShot(0, this, [this] {
    if (QWidget* window = _window ? _window->window() : nullptr) {
      window->ensurePolished();
      if (window->layout()) window->layout()->activate();
      (void)window->grab();
    }
    afterFirstFrame();
  });
}

void AppRuntime::afterFirstFrame() {
  if (_frame && _frame->setWindowCanBeShown) _frame->setWindowCanBeShown(true);
  if (_startHidden)
    _shell->startHidden();
  else
    _shell->showFromTray();
  if (_windowWatcher) _windowWatcher->preventClose();
}

void AppRuntime::showInitErrorApp(QString error, QString stackTrace) {
  kInitLog.severe("Error during init", error.toStdString(), stackTrace.toStdString());
  try {
    ensureWindowService();
  } catch (const std::exception& e) {
    kInitLog.severe("Cannot show the error screen", e.what());
    return;
  }
  auto* screen = new ErrorApp(error, stackTrace);
  if (_frame && _frame->embedView) _frame->embedView(screen);
  _window->window()->setWindowTitle(QString::fromUtf8(kErrorAppTitle));
  if (_frame && _frame->setWindowCanBeShown) _frame->setWindowCanBeShown(true);
  _window->show();
  QPointer<ErrorApp> shown(screen);
  QTimer::singleShot(0, this, [shown] {
    if (shown) shown->showVersion(QStringLiteral(ZT_APP_VERSION), QString::number(ZT_BUILD_NUMBER));
  });
  _shell->showFromTray();
}

void AppRuntime::applyTheme(ThemeMode theme, ColorMode colorMode,
                            std::optional<std::string> locale) {
  if (!_root) return;
  const Brightness brightness = effectiveBrightness(theme, colorMode, _systemDark);
  const std::optional<DynamicColors> colors = getDynamicColors();
  _root->applyTheme(getTheme(colorMode, brightness, colors, locale.value_or("en")));
  updateSystemOverlayStyleWithBrightness(brightness);
}

void AppRuntime::storePosition(QPoint position) {
  const WindowPosition at{double(position.x()), double(position.y())};
  if (!isInScreenBounds(displayAreas(), at)) return;
  state::Container* container = _container.get();
  container->home().post([container, at] {
    PersistenceService& persistence = container->read(persistenceProvider).get();
    container->read(persistenceWriterProvider)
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

void AppRuntime::storeSize(QSize size) {
  const WindowSize stored{double(size.width()), double(size.height())};
  state::Container* container = _container.get();
  container->home().post([container, stored] {
    PersistenceService& persistence = container->read(persistenceProvider).get();
    container->read(persistenceWriterProvider)
        .start(
            [&persistence, stored] {
              persistence.settings().setWindowHeight(stored.height);
              persistence.settings().setWindowWidth(stored.width);
            },
            [](std::exception_ptr e) { kWindowLog.warning("Failed to store size", describe(e)); });
  });
}

void AppRuntime::onLifecycleChange(AppLifecycleState lifecycle) {
  if (!_container || _shutDown) return;
  state::Container* container = _container.get();
  container->home().post([container, lifecycle] {
    container->notifier(appVisibilityProvider).setLifecycleState(lifecycle);
    if (lifecycle != AppLifecycleState::resumed) return;
    // Back in front: the addresses may have changed, and peers may have come and gone.
    container->dispatch(localIpProvider, InitLocalIpAction());
    container->dispatchDetached(
        RefreshNearbyDevicesAction(true, 2, "app_resumed", std::chrono::milliseconds(0)));
  });
}

void AppRuntime::paste() {
  state::Container* container = _container.get();
  if (!container || !_root) return;
  auto screen = std::make_shared<QtScreenContext>(_root);
  container->home().post(
      [this, screen] { asio::co_spawn(_core.executor(), pasteOnLoop(screen), asio::detached); });
}

asio::awaitable<void> AppRuntime::pasteOnLoop(std::shared_ptr<ScreenContext> screen) {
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

// ----- postInit: core loop

asio::awaitable<void> AppRuntime::postInit(bool fromAppStart) {
  state::Container& c = *_container;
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
    const QString message = text(simplifyUiMessage(failure));
    qt::postToQt(this, [this, message] {
      if (_root) showSnackBar(_root, message);
    });
  }
  if (!_watchingServer) {
    // From the first start on, the window shows whether the server runs.
    _watchingServer = true;
    _subscriptions.push_back(c.watch(
        serverProvider, [](const std::optional<ServerState>& s) { return s.has_value(); },
        [this](const bool& running) {
          if (_root) _root->setServerRunning(running);
        },
        qt::qtTarget(this)));
    const bool running = c.notifier(serverProvider).state().has_value();
    qt::postToQt(this, [this, running] {
      if (_root) _root->setServerRunning(running);
    });
  }
  try {
    c.dispatchDetached(StartMulticastListener(), [](std::exception_ptr error) {
      kInitLog.warning("Multicast listener ended", describe(error));
    });
  } catch (const std::exception& e) {
    kInitLog.warning("Starting multicast listener failed", e.what());
  }
  if (fromAppStart) co_await handleAppStartArguments();
}

asio::awaitable<void> AppRuntime::handleAppStartArguments() {
  state::Container& c = *_container;
  LoadSelectionFromArgsAction load(c.read(appArgumentsProvider));
  auto loading = c.dispatchAsync(selectedSendingFilesProvider, std::move(load));
  const bool added = co_await std::move(loading);
  if (added) c.dispatch(homePageControllerProvider, ChangeTabAction(HomeTab::send));
}

asio::awaitable<void> AppRuntime::stopServices() {
  _subscriptions.clear();
  _refreshWatcher.reset();
  // The application is detached: the workers end with it.
  try {
    _container->dispatch(parentIsolateProvider, common::IsolateDisposeAction());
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

void AppRuntime::shutdown() {
  if (_shutDown) return;
  _shutDown = true;
  _shortcutWatcher.reset();
  _lifecycleWatcher.reset();
  _windowWatcher.reset();
  _trayWatcher.reset();
  if (_core.isRunning() && _container) {
    auto done = _core.spawn(stopServices());
    try {
      done.get();
    } catch (const std::exception& e) {
      kInitLog.warning("Stopping the server failed", e.what());
    }
  }
  _core.shutdown();
  _container.reset();
  _blocking.join();
  _persistence.reset();
  if (_tray) _tray->destroy();
}

}  // namespace zt::app
