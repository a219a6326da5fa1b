// The program's start-up without a screen: its steps in order against a fake shell (which, like
// the Qt side, runs on a thread of its own), a failing first step ending on the error screen,
// and the stop ending the server before it reports back. Discovery is cut off: no multicast
// worker and no interfaces, so nothing leaves the machine.

#include "app/provider/startup/program_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/provider/chat/chat_service.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "app/provider/startup/program_wiring.h"
#include "common/src/isolate/isolate_controller.h"
#include "platform/crypto/security_context.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

namespace state = platform::state;
using namespace std::chrono_literals;

const platform::crypto::StoredSecurityContext& coreIdentity() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

// One log for the core's steps and the shell's calls, in the order they happened.
class StepLog {
 public:
  void add(std::string step) {
    std::lock_guard lock(_mutex);
    _steps.push_back(std::move(step));
    _changed.notify_all();
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(_mutex);
    return _steps;
  }
  // Waits until step has been logged; false after limit.
  bool waitFor(const std::string& step, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(
        lock, limit, [&] { return std::find(_steps.begin(), _steps.end(), step) != _steps.end(); });
  }

 private:
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _steps;
};

// The screen side: logs each call on its own loop; the root view asks for postInit as the
// home page does.
class RecordingShell final : public ProgramShell {
 public:
  explicit RecordingShell(StepLog& log) : _log(log) { _loop.start(); }
  ~RecordingShell() override { _loop.shutdown(); }

  platform::CallbackTarget target() override { return _loop; }
  void setUpDesktop(DesktopStart start) override {
    onShellThread();
    desktop = start;
    _log.add("desktop");
    if (quitWhileSettingUp) core->stop([this] { _log.add("stopped"); });
  }
  void buildRootView(state::Container& c) override {
    onShellThread();
    container = &c;
    _log.add("root view");
    core->postInit(true);
  }
  void showInitError(std::string error, std::string) override {
    onShellThread();
    _log.add("init error: " + error);
  }
  void showFromTray() override { _log.add("show from tray"); }
  void showLook(ScreenLook) override {}
  void showActiveTab(HomeTab tab) override {
    if (tab == HomeTab::send) _log.add("send tab");
  }
  void showDevices(std::vector<common::Device>) override {}
  void showServerRunning(bool running) override {
    onShellThread();
    _log.add(running ? "server running" : "server stopped");
  }
  void showServerError(std::string message) override { _log.add("server error: " + message); }

  ProgramCore* core = nullptr;
  std::optional<DesktopStart> desktop;
  state::Container* container = nullptr;
  bool offThread = false;  // a call arrived on another thread than the shell's
  bool quitWhileSettingUp = false;

 private:
  void onShellThread() {
    if (!_loop.isCurrent()) offThread = true;
  }

  StepLog& _log;
  platform::EventLoop _loop{"zt-shell-test"};
};

class ProgramCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stored window and a port of the test's own, as a previous run would have left them.
    std::unique_ptr<PersistenceService> previous = PersistenceService::initialize(persistence());
    previous->settings().set(kPortSetting, port);
    previous->settings().setWindowOffsetX(40);
    previous->settings().setWindowOffsetY(30);
    previous->settings().setWindowWidth(900);
    previous->settings().setWindowHeight(700);
  }

  PersistenceInitOptions persistence() {
    PersistenceInitOptions options;
    options.executableFolder = _program.path();
    options.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "APPDATA") return _config.path().string();
      return std::nullopt;
    };
    options.generateSecurityContext = [] { return coreIdentity(); };
    return options;
  }

  ProgramCoreOptions options(std::vector<std::string> args = {}) {
    ProgramCoreOptions o;
    o.args = std::move(args);
    o.persistence = persistence();
    o.loadNativeCore = [this] { log.add("native core"); };
    o.enableContextMenu = [this] { log.add("send-to entry"); };
    o.exitProcess = [this](int code) { log.add("exit " + std::to_string(code)); };
    LocalIpSources noInterfaces;
    noInterfaces.wifiIp = [] { return std::optional<std::string>(); };
    noInterfaces.interfaces = [] { return std::vector<common::NetworkInterface>{}; };
    o.overrides = {
        common::isolateStartersProvider.overrideWith(
            [](state::Ref&) { return common::defaultIsolateStarters(); }),
        localIpSourcesProvider.overrideWithValue(noInterfaces),
        // The chat is made on the core loop when postInit opens it.
        chatNotificationsProvider.overrideWith([this](state::Ref& ref) {
          log.add("chat");
          return makeChatNotifications(ref);
        }),
    };
    return o;
  }

  // Stops the core and waits for its report in to (the test's log unless told otherwise).
  void stop(ProgramCore& core, StepLog* to = nullptr) {
    StepLog& steps = to ? *to : log;
    core.stop([&steps] { steps.add("stopped"); });
    ASSERT_TRUE(steps.waitFor("stopped"));
  }

  bool serverAnswers() const {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
  }

  StepLog log;
  const std::uint16_t port = testing::freePort();

 private:
  zt::testing::TempFolder _config;
  zt::testing::TempFolder _program;
};

TEST_F(ProgramCoreTest, StartsInOrderTakesTheArgumentsAndStopsTheServerBeforeReporting) {
  RecordingShell shell(log);
  ProgramCore core(shell, options({"--text", "hello"}));
  shell.core = &core;
  core.start();
  ASSERT_TRUE(log.waitFor("send tab")) << ::testing::PrintToString(log.steps());

  // A later start (the send-to entry is made on the first one only); the arguments' text goes
  // to the send selection once the server runs.
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"native core", "desktop", "root view", "chat",
                                                   "server running", "send tab"}));
  EXPECT_FALSE(shell.offThread) << "the shell was called off its own thread";
  ASSERT_TRUE(shell.desktop.has_value());
  ASSERT_TRUE(shell.desktop->stored.has_value());
  EXPECT_EQ(shell.desktop->stored->position.x, 40);
  EXPECT_EQ(shell.desktop->stored->size.width, 900);
  ASSERT_NE(shell.container, nullptr);
  EXPECT_EQ(shell.container->snapshot(selectedSendingFilesProvider)->size(), 1u);
  EXPECT_TRUE(serverAnswers());

  stop(core);
  EXPECT_FALSE(serverAnswers()) << "the server runs on after the stop was reported";
  EXPECT_EQ(log.steps().back(), "stopped");
}

// The program's exit ends the native core once, when the core goes with the handles its
// container held; a stop alone does not.
TEST_F(ProgramCoreTest, TheExitEndsTheNativeCoreOnceWhenTheProgramCoreGoes) {
  RecordingShell shell(log);
  const auto ended = [this] {
    const auto steps = log.steps();
    return std::count(steps.begin(), steps.end(), std::string("native core ended"));
  };
  {
    ProgramCoreOptions o = options();
    o.shutdownNativeCore = [this] { log.add("native core ended"); };
    ProgramCore core(shell, std::move(o));
    shell.core = &core;
    core.start();
    ASSERT_TRUE(log.waitFor("server running")) << ::testing::PrintToString(log.steps());
    stop(core);
    EXPECT_EQ(ended(), 0);
  }
  EXPECT_EQ(ended(), 1);
  EXPECT_EQ(log.steps().back(), "native core ended");
}

TEST_F(ProgramCoreTest, NativeCoreThatDoesNotLoadEndsOnTheErrorScreenAndServesNothing) {
  RecordingShell shell(log);
  ProgramCoreOptions o = options();
  o.loadNativeCore = [] { throw std::runtime_error("no native core"); };
  ProgramCore core(shell, std::move(o));
  shell.core = &core;
  core.start();
  ASSERT_TRUE(log.waitFor("init error: no native core")) << ::testing::PrintToString(log.steps());
  stop(core);
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"init error: no native core", "stopped"}));
  EXPECT_FALSE(serverAnswers());
}

// A second start on the same settings finds them held, hands its arguments to the running
// instance and ends before it sets up any window.
TEST_F(ProgramCoreTest, SecondStartOnHeldSettingsHandsItsArgumentsOverAndEnds) {
  RecordingShell shell(log);
  ProgramCore running(shell, options());
  shell.core = &running;
  running.start();
  ASSERT_TRUE(log.waitFor("server running")) << ::testing::PrintToString(log.steps());

  StepLog secondLog;
  RecordingShell secondShell(secondLog);
  ProgramCoreOptions o = options({"--text", "from the second start"});
  o.loadNativeCore = [&secondLog] { secondLog.add("native core"); };
  o.exitProcess = [&secondLog](int code) { secondLog.add("exit " + std::to_string(code)); };
  ProgramCore second(secondShell, std::move(o));
  secondShell.core = &second;
  second.start();
  ASSERT_TRUE(secondLog.waitFor("exit 0")) << ::testing::PrintToString(secondLog.steps());
  EXPECT_EQ(secondLog.steps(), (std::vector<std::string>{"native core", "exit 0"}));

  ASSERT_TRUE(log.waitFor("send tab")) << "the running instance did not take the arguments";
  EXPECT_EQ(shell.container->snapshot(selectedSendingFilesProvider)->size(), 1u);
  stop(second, &secondLog);
  stop(running);
}

// The program is quit while its window is being set up: start-up goes no further.
TEST_F(ProgramCoreTest, QuitDuringStartUpStartsNothingMore) {
  RecordingShell shell(log);
  shell.quitWhileSettingUp = true;
  ProgramCore core(shell, options());
  shell.core = &core;
  core.start();
  ASSERT_TRUE(log.waitFor("stopped"));
  // Without the check the workers start and the root view follows within milliseconds.
  EXPECT_FALSE(log.waitFor("root view", 500ms));
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"native core", "desktop", "stopped"}));
  EXPECT_FALSE(serverAnswers());
}

TEST_F(ProgramCoreTest, StopBeforeStartReportsAtOnce) {
  RecordingShell shell(log);
  ProgramCore core(shell, options());
  stop(core);
  EXPECT_EQ(log.steps(), std::vector<std::string>{"stopped"});
}

}  // namespace
}  // namespace zt::app
