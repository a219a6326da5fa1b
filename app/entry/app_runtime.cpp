/*
 * Joins the program core to the Qt window. The constructor creates the core and hands it this
 * object as its shell; the core then calls back to set up the desktop, build the root view and
 * show state. Input goes the other way, through bridges, watchers and hooks that post to the
 * container's loop or call the core. On exit the watchers are dropped and the bridges detached
 * first, then the core stops, and its answer lets the held quit go on. Many steps can arrive
 * before the root view exists or after it is gone, so they test for it.
 */
#include "app/entry/app_runtime.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QTimer>

#include "app/entry/messenger_app_channel.h"
#include "app/pages/chat/call/call_shell_bridge.h"
#include "app/pages/chat/chat_shell_bridge.h"
#include "app/pages/chat/chat_shell_page.h"
#include "app/pages/chat/group/group_screens.h"
#include "app/pages/chat/group/group_shell_bridge.h"
#include "app/pages/chat/handed_over_files_prompt.h"
#include "app/pages/floating/floating_call_wiring.h"
#include "app/pages/mobile/mobile_shell_page.h"
#include "app/pages/settings/settings_entry.h"
#include "app/pages/settings/settings_tab_bridge.h"
#include "app/pages/transfer/receive_page.h"
#include "app/pages/transfer/webrtc_receive_page_vm.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/network/receive/file_saver.h"
#include "app/provider/network/webrtc/webrtc_receive_service.h"
#include "app/provider/notification/notification_service.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/startup/app_providers.h"
#include "app/provider/ui/ui_port_provider.h"
#include "app/util/native/app_channel.h"
#include "app/util/native/native_providers.h"
#include "app/widget/chat/chat_media_preview.h"
#include "app/widget/qt_screen_context.h"
#include "app/widget/qt_ui_port.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/qt/clipboard/qt_clipboard_service.h"
#include "platform/qt/dialogs/qt_file_dialog_service.h"
#include "platform/qt/qt_thread.h"
#include "platform/qt/sound/qt_sound_player.h"

namespace zt::app {

namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kInitLog("Zentrove.Init");

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

std::vector<DisplayArea> displayAreas() {
  std::vector<DisplayArea> areas;
  for (const QRect& r : qt::WindowService::displayAreas())
    areas.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
  return areas;
}

// Given to chooseStartPlacement next to the full list of areas.
DisplayArea primaryDisplayArea() {
  const QRect r = qt::WindowService::primaryDisplayArea();
  return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// Runs on the core loop; the chat's preview cache takes the answer on any thread. A failed ask
// answers empty, so the bubble keeps its plain video surface.
asio::awaitable<void> loadVideoThumbnail(state::Container* c, std::string path,
                                         std::function<void(QByteArray)> done) {
  QByteArray encoded;
  try {
    // The local shared pointer keeps the channel alive while the coroutine is suspended in the
    // await below.
    std::shared_ptr<AppChannel> channel = c->read(appChannelProvider);
    auto asking = getVideoThumbnailBytes(*channel, std::move(path));
    std::optional<platform::Bytes> thumbnail = co_await std::move(asking);
    if (thumbnail)
      encoded = QByteArray(reinterpret_cast<const char*>(thumbnail->data()),
                           qsizetype(thumbnail->size()));
  } catch (const std::exception& e) {
    kInitLog.warning("Video thumbnail failed", std::string(e.what()));
  }
  // Outside the try block, so it runs after a success, a missing thumbnail and a caught failure
  // alike, and an exception thrown by the receiver is not logged as a failed thumbnail.
  done(std::move(encoded));
}

// Read before the program's own palette replaces the desktop's.
bool desktopPaletteIsDark() {
  // Lightness runs from 0 to 255, so a window colour of 40 counts as dark and one of 240 as light.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// The program's assets sit beside the UI program (data/assets), in the build tree as installed.
std::filesystem::path assetsFolder() {
  const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
  for (const std::filesystem::path& folder : {program / "data" / "assets", program / "assets"}) {
    // With an error code the test does not throw for a folder that is missing or unreadable; the
    // loop just goes on to the next. If neither exists, the first path is returned all the same.
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return folder;
  }
  return program / "data" / "assets";
}

}  // namespace

// The hidden flag is read from args in the initializer list because the body moves args into the
// core's options.
AppRuntime::AppRuntime(const qt::HostTable& host, ProgramArguments args, QObject* parent)
    : QObject(parent),
      _frame(host.windowFrame),
      _messenger(host.messenger),
      _systemDark(desktopPaletteIsDark()),
      _startHidden(hasHiddenFlag(args)),
      _assets(assetsFolder()) {
  ProgramCoreOptions options;
  options.args = std::move(args);
  options.exitProcess = exitProcessNow;
  // Uses _messenger and _assets, which are already set at this point.
  options.overrides = screenOverrides();
  ProgramShell& shell = *this;
  _core = std::make_unique<ProgramCore>(shell, std::move(options));
  // The quit waits for the services to stop.
  _quitWatcher = std::make_unique<QuitWatcher>([this] { beginShutdown(); });
  // The quit may come without beginShutdown, so the watchers are also released on this signal.
  // Running the release more than once is expected.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &AppRuntime::releaseWatchers);
}

// The quit watcher goes first so that no new shutdown begins. The watchers and the floating call
// wiring, which were given the container or the core, go before the core does. The bridges are
// destroyed after this body, when the core is already gone, which is why releaseWatchers detaches
// them here.
AppRuntime::~AppRuntime() {
  _quitWatcher.reset();
  releaseWatchers();
  _floating.reset();
  _core.reset();
  if (_tray) _tray->destroy();
}

void AppRuntime::start() {
  _core->start();
}

// What only the Qt side can make: dialogs over the window, the clipboard, sounds from the
// assets, the program's channel and the screen's port.
std::vector<state::Override> AppRuntime::screenOverrides() {
  // The overrides are made in the constructor, before the window, root view and shell exist, so
  // the lambdas look these up when called. The QPointer turns null once this object is destroyed,
  // and they then answer null instead of reading a dead object.
  QPointer<AppRuntime> self(this);
  return {
      // The sound module sits beside the assets (data/sound.so).
      audioPlayerFactoryProvider.overrideWithValue(qt::qtSoundPlayerFactory(
          [assets = _assets](std::string_view asset) { return soundAssetFile(assets, asset); },
          _assets.parent_path() / "sound.so")),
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
      webRtcReceivePageProvider.overrideWithValue(
          WebRTCReceiveService::PagePusher(webRtcReceivePagePusher(
              this, [self]() -> ZentroveApp* { return self ? self->_root.data() : nullptr; }))),
      uiPortProvider.overrideWithValue(std::shared_ptr<UiPort>(std::make_shared<QtUiPort>(
          this, [self]() -> QWidget* { return self ? self->_root.data() : nullptr; },
          [self]() -> DesktopShell* { return self ? self->_shell.operator->() : nullptr; }))),
  };
}

platform::CallbackTarget AppRuntime::target() {
  return qt::qtTarget(this);
}

// ----- start-up steps the core asks for

void AppRuntime::ensureWindowService() {
  // Both setUpDesktop and showInitError come here, so a second call keeps the window service, tray
  // and shell already made.
  if (_window) return;
  QWidget* window = _frame && _frame->mainWindow ? _frame->mainWindow() : nullptr;
  // Thrown before anything is created. showInitError catches it and can then do no more than log;
  // setUpDesktop lets it through to its caller.
  if (!window) throw std::runtime_error("The program has no main window");
  _window = std::make_unique<qt::WindowService>(window);
  _tray = std::make_unique<qt::TrayService>();
  _shell = std::make_unique<DesktopShell>(*_window, *_tray);
}

void AppRuntime::setUpDesktop(DesktopStart start) {
  ensureWindowService();
  _shell->initTray();

  _window->setMinimumSize(QSize(int(kMinimumWindowSize.width), int(kMinimumWindowSize.height)));
  // The stored placement is weighed against the displays present now. The size is applied before
  // the position or the centring, so the window has its final size when it is placed.
  const StartPlacement placement = chooseStartPlacement(start.saveWindowPlacement, start.stored,
                                                        displayAreas(), primaryDisplayArea());
  _window->setSize(QSize(int(placement.size.width), int(placement.size.height)));
  if (placement.position)
    _window->setPosition(QPoint(int(placement.position->x), int(placement.position->y)));
  else
    _window->center();
}

// setUpDesktop has to run first, because _shell is dereferenced here without a test. The objects
// made below depend on each other: the bridges come before the hooks that capture them, and the
// hooks before the root view that takes them.
void AppRuntime::buildRootView(state::Container& container) {
  // A request that arrives after the shutdown has begun is dropped; otherwise it would create
  // again the watchers and bridge links that releaseWatchers has just taken down.
  if (_stop != Stop::none) return;
  _container = &container;
  // Captured as a plain pointer by the lambdas below, which do not keep the container alive.
  // releaseWatchers takes most of these hooks down before the core ends it.
  state::Container* c = &container;
  ProgramCore* core = &*_core;
  HomePageHooks hooks{
      .changeTab =
          [c](HomeTab tab) {
            c->home().post(
                [c, tab] { c->dispatch(homePageControllerProvider, ChangeTabAction(tab)); });
          },
      .postInit = [core](bool fromAppStart) { core->postInit(fromAppStart); },
      .makeDesktopShell = {},  // set below, once the bridge exists
  };
  // The bridges are made before the root view, so the message callbacks test _root at the time of
  // each message and drop the text when there is no view.
  _chatBridge = std::make_unique<ChatShellBridge>(container, [this](const std::string& message) {
    if (_root) _root->snackBars()->show(QString::fromStdString(message), false);
  });
  _settingsBridge =
      std::make_unique<SettingsTabBridge>(container, [this](const std::string& message) {
        if (_root) _root->snackBars()->show(QString::fromStdString(message), false);
      });
  // Registers a plain pointer outside this object; releaseWatchers sets it back to null before the
  // bridge is destroyed.
  setSettingsEntryBridge(_settingsBridge.get());
  _groupBridge = std::make_unique<GroupShellBridge>(
      container,
      [this](const std::string& message) {
        if (_root) _root->snackBars()->show(QString::fromStdString(message), false);
      },
      [this](const std::string& conversationId) {
        if (_chatBridge) _chatBridge->selectConversation(conversationId, {});
      });
  _callBridge = std::make_unique<CallShellBridge>(container, [this](const std::string& message) {
    if (_root) _root->snackBars()->show(QString::fromStdString(message), false);
  });
  // Captures the bridges' addresses, so it can be set only after all three have been created.
  hooks.makeDesktopShell = [bridge = _chatBridge.get(), groups = _groupBridge.get(),
                            calls = _callBridge.get()](QWidget* parent) {
    auto* page = new ChatShellPage(*bridge, parent);
    page->attachGroups(new GroupScreens(*groups, page));
    page->attachCalls(*calls);
    return page;
  };
  // The cache is shared by the whole process and outlives this object, so the loader, which
  // captures the container, is cleared again in releaseWatchers. The work itself is spawned on the
  // container's loop, and the answer comes back through done.
  MediaPreviewCache::instance().setVideoThumbnailLoader(
      [c](const QString& path, std::function<void(QByteArray)> done) {
        c->home().spawn(loadVideoThumbnail(c, path.toStdString(), std::move(done)));
      });
  // The mobile shell works over the same three bridges as the desktop page. A group created from
  // it is opened by id in the shell through openCreated.
  hooks.makeMobileShell = [bridge = _chatBridge.get(), groups = _groupBridge.get(),
                           calls = _callBridge.get()](QWidget* parent) {
    auto* shell = new MobileShellPage(*bridge, parent);
    auto* screens = new GroupScreens(*groups, shell);
    screens->openCreated = [shell](const std::string& id) { shell->openConversationById(id); };
    shell->setCreateGroup([screens] { screens->createGroupConversation(); });
    shell->groups = groups;
    shell->attachCalls(*calls);
    shell->makeSettingsBody = [](QWidget* page) { return makeSettingsBody(page); };
    return shell;
  };
  _layoutDirection = std::make_unique<LayoutDirectionWatcher>(LocaleSettings::instance());
  auto* root = new ZentroveApp(std::move(hooks));
  // Stored before the view is embedded, so anything embedView sets off already finds the root
  // through the lambdas above.
  _root = root;
  if (_frame && _frame->embedView) _frame->embedView(root);
  _handedOver = std::make_unique<HandedOverFilesPrompt>(
      *_chatBridge,
      [this] {
        if (_shell) _shell->showFromTray();
      },
      [this]() -> QWidget* { return _root.data(); });

  // Now that the container exists, the tray and window report what they do.
  _shell->setVisibilitySink([c](std::function<void(AppVisibilityService&)> update) {
    // The shell's report is carried over to the container's loop, so the notifier is changed there
    // and not from the window's side. The update is moved along because it runs after this call
    // has returned.
    c->home().post([c, update = std::move(update)] { update(c->notifier(appVisibilityProvider)); });
  });
  _trayWatcher = std::make_unique<TrayWatcher>(*_shell);
  WindowWatcherHooks windowHooks{
      .minimizeToTray = [c] { return c->snapshot(settingsProvider)->minimizeToTray; },
      .storePosition = [this](QPoint p) { storePosition(p); },
      .storeSize = [this](QSize s) { storeSize(s); },
      .closeDetachedWindow =
          [this] {
            if (_floating) _floating->closeDetachedWindow();
          },
      .closeWindow = {},
  };
  _windowWatcher = std::make_unique<WindowWatcher>(*_shell, std::move(windowHooks));
  _floating = std::make_unique<FloatingCallWiring>(
      container, *_shell,
      [this] {
        if (_root) _root->popToRoot();
      },
      [this]() -> QWidget* { return _root.data(); });
  // Holds a plain pointer to the core; releaseWatchers drops the watcher before the destructor
  // resets the core.
  _lifecycleWatcher = std::make_unique<LifeCycleWatcher>(
      [core](AppLifecycleState s) { core->setLifecycleState(s); });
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

  const SettingsState settings = *c->snapshot(settingsProvider);
  // Needs _root, set above, since showLook does nothing without it. This gives the view its theme
  // and the window its title before the first drawing.
  showLook(ScreenLook{settings.theme, settings.colorMode, settings.locale});

  // The window is never shown before the root view has been drawn once.
  QTimer::singleShot(0, this, [this] {
    // Polishing and activating the layout settle styles and sizes, and grab then draws the whole
    // window into a picture that is thrown away. The zero timer runs this once control is back in
    // the event loop, and not at all if this object is destroyed before then.
    if (QWidget* window = _window ? _window->window() : nullptr) {
      window->ensurePolished();
      if (window->layout()) window->layout()->activate();
      (void)window->grab();
    }
    afterFirstFrame();
  });
}

void AppRuntime::afterFirstFrame() {
  // The host is told that showing is allowed before either branch below touches the window's
  // visibility.
  if (_frame && _frame->setWindowCanBeShown) _frame->setWindowCanBeShown(true);
  if (_startHidden)
    _shell->startHidden();
  else
    _shell->showFromTray();
  // The watcher may already be gone if a shutdown began between buildRootView and this timer.
  if (_windowWatcher) _windowWatcher->preventClose();
}

void AppRuntime::showInitError(std::string errorText, std::string stackText) {
  const QString error = text(errorText);
  const QString stackTrace = text(stackText);
  kInitLog.severe("Error during init", errorText, stackText);
  // The failure may have come before the desktop was set up, so the window service is made here if
  // needed. Without a window the error exists only in the log.
  try {
    ensureWindowService();
  } catch (const std::exception& e) {
    kInitLog.severe("Cannot show the error screen", e.what());
    return;
  }
  auto* screen = new ErrorApp(error, stackTrace);
  if (_frame && _frame->embedView) _frame->embedView(screen);
  _window->window()->setWindowTitle(QString::fromUtf8(kErrorAppTitle));
  // There is no root view to draw first on this path, so showing is allowed at once.
  if (_frame && _frame->setWindowCanBeShown) _frame->setWindowCanBeShown(true);
  _window->show();
  // The screen can be closed before the timer fires; the guarded pointer then skips the version
  // text.
  QPointer<ErrorApp> shown(screen);
  QTimer::singleShot(0, this, [shown] {
    if (shown) shown->showVersion(QStringLiteral(ZT_APP_VERSION), QString::number(ZT_BUILD_NUMBER));
  });
  _shell->showFromTray();
}

void AppRuntime::showFromTray() {
  if (_shell) _shell->showFromTray();
}

void AppRuntime::showLook(ScreenLook look) {
  // A look that arrives before the root view is dropped; buildRootView applies the current
  // settings itself.
  if (!_root) return;
  // The desktop's own darkness is the value read once in the constructor, as the palette now
  // belongs to the program.
  const Brightness brightness = effectiveBrightness(look.theme, look.colorMode, _systemDark);
  const std::optional<DynamicColors> colors = getDynamicColors();
  // Without a chosen locale the theme is built for "en"; the title below takes its language from
  // LocaleSettings instead.
  _root->applyTheme(getTheme(look.colorMode, brightness, colors, look.locale.value_or("en")));
  updateSystemOverlayStyleWithBrightness(brightness);
  // The window's title is the program's name in the chosen language.
  if (QWidget* window = _window ? _window->window() : nullptr)
    window->setWindowTitle(QString::fromUtf8(LocaleSettings::instance().current().appName()));
}

void AppRuntime::showActiveTab(HomeTab tab) {
  if (_root) _root->homePage()->setActiveTab(tab);
}

void AppRuntime::showDevices(std::vector<common::Device> devices) {
  if (!_root) return;
  std::vector<NearbyDeviceRow> rows;
  // The rows are built anew from the full list on each call, so an empty list hands the page no
  // rows.
  for (const common::Device& device : devices) rows.push_back(rowForDevice(device));
  _root->homePage()->setDevices(rows);
}

void AppRuntime::showServerRunning(bool running) {
  if (_root) _root->setServerRunning(running);
}

void AppRuntime::showServerError(std::string message) {
  if (_root) showSnackBar(_root, text(message));
}

// ----- what the window reports

void AppRuntime::storePosition(QPoint position) {
  const WindowPosition at{double(position.x()), double(position.y())};
  // A position outside the present displays is not stored, so the last one accepted stays in place
  // for the next start.
  if (!isInScreenBounds(displayAreas(), at)) return;
  _core->storeWindowPosition(at);
}

void AppRuntime::storeSize(QSize size) {
  _core->storeWindowSize(WindowSize{double(size.width()), double(size.height())});
}

void AppRuntime::paste() {
  // Before buildRootView has run there is neither a container to act on nor a view to show a
  // result in, so the shortcut does nothing.
  if (!_container || !_root) return;
  _core->paste(std::make_shared<QtScreenContext>(_root));
}

// ----- the exit

void AppRuntime::beginShutdown() {
  // Set before anything is torn down, so that a late buildRootView sees it and returns.
  _stop = Stop::stopping;
  releaseWatchers();
  // Delivered only while this object lives. Any failure was logged on the core loop; the exit
  // goes on either way.
  const platform::CallbackTarget back = target();
  // The core stops asynchronously. Its callback touches this object only inside the posted task,
  // and the target is copied into the callback because this method has returned by then.
  _core->stop([back, this] { back.post([this] { finishShutdown(); }); });
}

void AppRuntime::finishShutdown() {
  _stop = Stop::stopped;
  // Ends the hold on the quit that started the shutdown. The pointer is null once the destructor
  // has begun.
  if (_quitWatcher) _quitWatcher->release();
}

// Reached from beginShutdown, from aboutToQuit and from the destructor, often more than once in a
// run. Resetting an empty pointer does nothing, but the detach calls are repeated, so each detach
// must allow a second call.
void AppRuntime::releaseWatchers() {
  _shortcutWatcher.reset();
  _lifecycleWatcher.reset();
  _windowWatcher.reset();
  _trayWatcher.reset();
  _layoutDirection.reset();
  // Was built over the chat bridge, so it goes before that bridge is detached.
  _handedOver.reset();
  // The shell stops reading the container before the core ends it.
  if (_chatBridge) _chatBridge->detach();
  if (_groupBridge) _groupBridge->detach();
  if (_callBridge) _callBridge->detach();
  if (_floating) _floating->detach();
  MediaPreviewCache::instance().setVideoThumbnailLoader({});
  // Cleared before the detach below, so that a settings page made from now on is not handed a
  // bridge that has let go of its container.
  setSettingsEntryBridge(nullptr);
  if (_settingsBridge) _settingsBridge->detach();
}

}  // namespace zt::app
