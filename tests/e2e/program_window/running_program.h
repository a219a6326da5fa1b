#pragma once
// The program in this test process, as zentrove_app starts it: the runner's window and frame
// table, the UI program's entry (AppRuntime over ProgramCore with the native core beside the
// program), offscreen, in a fresh home. Discovery is off (no interface matches the whitelist,
// no Wi-Fi lookup) and the server has a port of its own, so nothing leaves the machine and no
// other instance answers as this one. One program per test process: its singletons (the
// translations, the native core) live for the process.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/entry/app_runtime.h"
#include "app/pages/zentrove_app.h"
#include "platform/qt/channel/method_channel.h"
#include "platform/qt/host/host_api.h"
#include "platform/qt/host/program_arguments.h"
#include "runner/view_host_window.h"
#include "runner/window_frame_helper.h"
#include "tests/support/free_port.h"
#include "tests/support/qt_eventually.h"
#include "tests/support/temp_folder.h"

extern "C" int zentrove_app_main(const zt::platform::qt::HostTable* host, int argc,
                                 const char* const* argv);

namespace zt::testing {

class RunningProgram {
 public:
  // settings: members added to the settings file before the start ("zentrovezt_theme": ...);
  // port: the server's (a free one when 0).
  explicit RunningProgram(nlohmann::json settings = nlohmann::json::object(),
                          std::vector<std::string> args = {}, int port = 0)
      : _port(port ? port : freePort()) {
    const std::filesystem::path config = _home.path() / "appdata";
    std::filesystem::create_directories(config / "Zentrove");
    // Discovery off unless the caller gives the interfaces (a rig's, in a namespace).
    if (!settings.contains("zentrovezt_network_whitelist"))
      settings["zentrovezt_network_whitelist"] = {"zt-no-such-interface"};
    settings["zentrovezt_port"] = _port;
    writeText(config / "Zentrove" / "settings.json", settings.dump());
    ::setenv("APPDATA", config.c_str(), 1);
    ::setenv("HOME", _home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (_home.path() / "data").c_str(), 1);
    ::setenv("XDG_DOWNLOAD_DIR", (_home.path() / "Downloads").c_str(), 1);
    ::setenv("ZENTROVE_WIFI_IP", "off", 1);

    _window = std::make_unique<runner::ViewHostWindow>();
    runner::attachWindowFrameHelper(_window.get());
    _messenger.setHandler(QString::fromUtf8(platform::qt::kAppChannelName),
                          platform::qt::handleAppChannelCall);
    _host = {.version = platform::qt::kHostApiVersion,
             .windowFrame = runner::windowFrameApi(),
             .messenger = &_messenger};
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    EXPECT_EQ(zentrove_app_main(&_host, int(argv.size()), argv.data()), 0);
    EXPECT_TRUE(
        pumpUntil([this] { return root() && _window->isVisible(); }, std::chrono::seconds(30)))
        << "the program's window never came up";
  }

  // Ends the program as SIGTERM does and waits for its services to stop.
  ~RunningProgram() {
    qApp->setProperty(platform::qt::kEndForGoodProperty, true);
    // A quit outside a running event loop does nothing.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QApplication::exec();
    qApp->setProperty(platform::qt::kEndForGoodProperty, QVariant());
    delete qApp->findChild<app::AppRuntime*>(QString(), Qt::FindDirectChildrenOnly);
    _messenger.removeHandler(QString::fromUtf8(platform::qt::kAppChannelName));
    runner::attachWindowFrameHelper(nullptr);
    _window.reset();
  }

  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  app::ZentroveApp* root() const { return _window->findChild<app::ZentroveApp*>(); }
  QWidget& window() const { return *_window; }
  int port() const { return _port; }
  const std::filesystem::path& home() const { return _home.path(); }

 private:
  TempFolder _home;
  int _port;
  std::unique_ptr<runner::ViewHostWindow> _window;
  platform::qt::MethodMessenger _messenger;
  platform::qt::HostTable _host;
};

}  // namespace zt::testing
