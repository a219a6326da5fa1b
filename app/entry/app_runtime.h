#pragma once
// The UI program of one process: the core loop with the state container and its services, and
// on the Qt thread the main window, the tray and the root view. start() brings them up in the
// start-up order (preInit on the core loop, the root view, then postInit once the home page
// exists); a failure before the first frame shows the error screen instead.

#include <QObject>
#include <QPointer>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/start_arguments.h"
#include "app/pages/error/error_app.h"
#include "app/pages/zentrove_app.h"
#include "app/provider/network/discovery/nearby_devices_refresh_watcher.h"
#include "app/provider/persistence/persistence_service.h"
#include "app/provider/ui/home_page_controller.h"
#include "app/provider/ui/window_dimensions.h"
#include "app/util/native/screen_context.h"
#include "app/widget/desktop/desktop_shell.h"
#include "app/widget/watcher/lifecycle_watcher.h"
#include "app/widget/watcher/shortcut_watcher.h"
#include "app/widget/watcher/tray_watcher.h"
#include "app/widget/watcher/window_watcher.h"
#include "platform/async/event_loop.h"
#include "platform/qt/host/host_api.h"
#include "platform/qt/tray/tray_service.h"
#include "platform/qt/window/window_service.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

class AppRuntime : public QObject {
  Q_OBJECT
 public:
  AppRuntime(const platform::qt::HostTable& host, ProgramArguments args, QObject* parent = nullptr);
  ~AppRuntime() override;

  void start();

 private:
  asio::awaitable<void> runPreInit();
  asio::awaitable<void> preInit();
  asio::awaitable<void> postInit(bool fromAppStart);
  asio::awaitable<void> handleAppStartArguments();
  asio::awaitable<void> stopServices();
  asio::awaitable<void> pasteOnLoop(std::shared_ptr<ScreenContext> screen);
  void buildContainer();
  void bindScreenToState();

  // Qt thread.
  void ensureWindowService();
  void setUpDesktop(bool saveWindowPlacement, std::optional<WindowDimensions> stored);
  void buildRootView();
  void afterFirstFrame();
  void showInitErrorApp(QString error, QString stackTrace);
  void applyTheme(ThemeMode theme, ColorMode colorMode, std::optional<std::string> locale);
  void storePosition(QPoint position);
  void storeSize(QSize size);
  void onLifecycleChange(AppLifecycleState state);
  void paste();
  void shutdown();

  const platform::qt::WindowFrameApi* _frame;
  const platform::qt::MethodMessenger* _messenger;
  ProgramArguments _args;
  bool _systemDark = false;
  bool _startHidden = false;
  bool _shutDown = false;
  bool _watchingServer = false;  // core loop

  platform::EventLoop _core{"zt-core"};
  asio::thread_pool _blocking{2};
  std::unique_ptr<PersistenceService> _persistence;
  std::unique_ptr<platform::state::Container> _container;
  std::vector<platform::state::Subscription> _subscriptions;     // core loop
  std::unique_ptr<NearbyDevicesRefreshWatcher> _refreshWatcher;  // core loop

  std::unique_ptr<platform::qt::WindowService> _window;
  std::unique_ptr<platform::qt::TrayService> _tray;
  std::unique_ptr<DesktopShell> _shell;
  std::unique_ptr<TrayWatcher> _trayWatcher;
  std::unique_ptr<WindowWatcher> _windowWatcher;
  std::unique_ptr<LifeCycleWatcher> _lifecycleWatcher;
  std::unique_ptr<ShortcutWatcher> _shortcutWatcher;
  QPointer<ZentroveApp> _root;
};

}  // namespace zt::app
