#pragma once
// The program's core, without Qt: preInit (native core, stores, hand-over to a running
// instance, the container and its workers), postInit (chat, server, discovery, the start
// arguments) and the stop of the services, all on the core loop it owns. The screen side is
// reached only through ProgramShell (each call delivered on the shell's own thread), the UiPort
// among the overrides, and the container's snapshots.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/settings/settings_state.h"
#include "app/provider/lifecycle/app_visibility_service.h"
#include "app/provider/persistence/persistence_service.h"
#include "app/provider/startup/start_arguments.h"
#include "app/provider/ui/home_page_controller.h"
#include "app/provider/ui/window_dimensions.h"
#include "common/model/device.h"
#include "platform/async/blocking_pool.h"
#include "platform/async/callback_target.h"
#include "platform/async/event_loop.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

class NearbyDevicesRefreshWatcher;
class ScreenContext;

// What the window shows of the settings.
struct ScreenLook {
  ThemeMode theme{};
  ColorMode colorMode{};
  std::optional<std::string> locale;
  bool operator==(const ScreenLook&) const = default;
};

// The window as the settings left it.
struct DesktopStart {
  bool saveWindowPlacement = false;
  std::optional<WindowDimensions> stored;
};

// The screen side as the core reaches it. Every call is delivered through target(), so it runs
// on the shell's own thread; none of them waits on the core loop.
class ProgramShell {
 public:
  virtual ~ProgramShell() = default;

  virtual platform::CallbackTarget target() = 0;
  // The tray and the window's size and place; the container does not exist yet.
  virtual void setUpDesktop(DesktopStart start) = 0;
  // The root view over the started container; it calls ProgramCore::postInit once the home
  // page exists.
  virtual void buildRootView(platform::state::Container& container) = 0;
  // Start-up failed before the first frame.
  virtual void showInitError(std::string error, std::string stackTrace) = 0;
  virtual void showFromTray() = 0;
  virtual void showLook(ScreenLook look) = 0;
  virtual void showActiveTab(HomeTab tab) = 0;
  virtual void showDevices(std::vector<common::Device> devices) = 0;
  virtual void showServerRunning(bool running) = 0;
  // Starting the server failed; the message says why.
  virtual void showServerError(std::string message) = 0;
};

struct ProgramCoreOptions {
  ProgramArguments args;
  // Where the stores are and how the identity is made; start-up fills in the rest.
  PersistenceInitOptions persistence;
  // Loads the native core; throws when it is missing or built from another interface.
  std::function<void()> loadNativeCore;
  // Ends the native core at exit, after the program's handles are released; set with the
  // default loader.
  std::function<void()> shutdownNativeCore;
  // Creates the file managers' send-to entry; whether it worked is not looked at.
  std::function<void()> enableContextMenu;
  // Ends the process (this launch was handed over, or cannot run); never returns.
  std::function<void(int)> exitProcess;
  // The screen side's values (dialogs, clipboard, sounds, app channel, UiPort) and a test's
  // own; a later override of a provider wins.
  std::vector<platform::state::Override> overrides;
};

class ProgramCore {
 public:
  // Unset functions of options get the program's own.
  ProgramCore(ProgramShell& shell, ProgramCoreOptions options);
  // Ends the loop, then the container, the blocking pool and the stores. Call stop() first:
  // without it the services end with the loop, unstopped.
  ~ProgramCore();
  ProgramCore(const ProgramCore&) = delete;
  ProgramCore& operator=(const ProgramCore&) = delete;

  // Starts the loop and preInit on it. Once.
  void start();
  // Posts postInit; the root view asks for it once the home page exists. Any thread.
  void postInit(bool fromAppStart);
  // Stops the services on the core loop, then calls done there. Any thread, once.
  void stop(std::function<void()> done);

  // What the shell reports, posted to the core loop. Any thread.
  void setLifecycleState(AppLifecycleState lifecycle);
  void storeWindowPosition(WindowPosition position);
  void storeWindowSize(WindowSize size);
  // Picks the clipboard's files for sending, as the screen's paste shortcut does.
  void paste(std::shared_ptr<ScreenContext> screen);

  platform::EventLoop& loop() { return _core; }

 private:
  asio::awaitable<void> runPreInit();
  asio::awaitable<void> preInit();
  asio::awaitable<void> runPostInit(bool fromAppStart);
  asio::awaitable<void> handleAppStartArguments();
  asio::awaitable<void> stopServices();
  asio::awaitable<void> pasteOnLoop(std::shared_ptr<ScreenContext> screen);
  void buildContainer();
  void bindScreenToState();

  ProgramShell& _shell;
  ProgramCoreOptions _options;
  bool _watchingServer = false;    // core loop
  bool _signalingStarted = false;  // core loop
  bool _stopping = false;          // core loop

  platform::EventLoop _core{"zt-core"};
  // The program's one blocking pool; the container serves it as blockingPoolProvider.
  std::shared_ptr<platform::BlockingPool> _blocking = std::make_shared<platform::BlockingPool>();
  std::unique_ptr<PersistenceService> _persistence;
  std::unique_ptr<platform::state::Container> _container;
  std::vector<platform::state::Subscription> _subscriptions;     // core loop
  std::unique_ptr<NearbyDevicesRefreshWatcher> _refreshWatcher;  // core loop
};

}  // namespace zt::app
