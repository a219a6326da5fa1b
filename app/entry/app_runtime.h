#pragma once
// The Qt side of one process: the main window, the tray, the watchers, the root view and its
// theme, over the program's core (ProgramCore, on its own loop). It reaches the core only by
// posts, the container's snapshots and the UiPort; the core reaches it through ProgramShell.
// The program's quit is held until the core has stopped its services, which it reports back as
// a queued call: the Qt thread never waits on the core loop.

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/error/error_app.h"
#include "app/pages/zentrove_app.h"
#include "app/provider/startup/program_core.h"
#include "app/provider/startup/start_arguments.h"
#include "app/widget/desktop/desktop_shell.h"
#include "app/widget/watcher/layout_direction_watcher.h"
#include "app/widget/watcher/lifecycle_watcher.h"
#include "app/widget/watcher/quit_watcher.h"
#include "app/widget/watcher/shortcut_watcher.h"
#include "app/widget/watcher/tray_watcher.h"
#include "app/widget/watcher/window_watcher.h"
#include "platform/qt/host/host_api.h"
#include "platform/qt/tray/tray_service.h"
#include "platform/qt/window/window_service.h"

namespace zt::app {

class CallShellBridge;
class ChatShellBridge;
class FloatingCallWiring;
class GroupShellBridge;
class HandedOverFilesPrompt;
class SettingsTabBridge;

class AppRuntime : public QObject, private ProgramShell {
  Q_OBJECT
 public:
  AppRuntime(const platform::qt::HostTable& host, ProgramArguments args, QObject* parent = nullptr);
  ~AppRuntime() override;

  void start();

 private:
  // ProgramShell, on the Qt thread.
  platform::CallbackTarget target() override;
  void setUpDesktop(DesktopStart start) override;
  void buildRootView(platform::state::Container& container) override;
  void showInitError(std::string error, std::string stackTrace) override;
  void showFromTray() override;
  void showLook(ScreenLook look) override;
  void showActiveTab(HomeTab tab) override;
  void showDevices(std::vector<common::Device> devices) override;
  void showServerRunning(bool running) override;
  void showServerError(std::string message) override;

  std::vector<platform::state::Override> screenOverrides();
  void ensureWindowService();
  void afterFirstFrame();
  void storePosition(QPoint position);
  void storeSize(QSize size);
  void paste();
  void beginShutdown();
  void finishShutdown();
  void releaseWatchers();

  enum class Stop { none, stopping, stopped };

  const platform::qt::WindowFrameApi* _frame;
  const platform::qt::MethodMessenger* _messenger;
  const bool _systemDark;
  const bool _startHidden;
  const std::filesystem::path _assets;
  Stop _stop = Stop::none;
  platform::state::Container* _container = nullptr;  // set with the root view

  std::unique_ptr<platform::qt::WindowService> _window;
  std::unique_ptr<platform::qt::TrayService> _tray;
  std::unique_ptr<DesktopShell> _shell;
  std::unique_ptr<TrayWatcher> _trayWatcher;
  std::unique_ptr<WindowWatcher> _windowWatcher;
  std::unique_ptr<LifeCycleWatcher> _lifecycleWatcher;
  std::unique_ptr<ShortcutWatcher> _shortcutWatcher;
  std::unique_ptr<QuitWatcher> _quitWatcher;
  std::unique_ptr<LayoutDirectionWatcher> _layoutDirection;
  QPointer<ZentroveApp> _root;
  std::unique_ptr<ChatShellBridge> _chatBridge;        // detached before the core ends
  std::unique_ptr<HandedOverFilesPrompt> _handedOver;  // reads the chat bridge
  std::unique_ptr<GroupShellBridge> _groupBridge;      // detached before the core ends
  std::unique_ptr<CallShellBridge> _callBridge;        // likewise
  std::unique_ptr<SettingsTabBridge> _settingsBridge;  // likewise
  // The floating call window; detached before the core ends.
  std::unique_ptr<FloatingCallWiring> _floating;
  // Declared last so it ends first: its loop delivers to the members above until then.
  std::unique_ptr<ProgramCore> _core;
};

}  // namespace zt::app
