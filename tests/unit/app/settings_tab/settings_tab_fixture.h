#pragma once
// The settings screens on a started program's settings side: the container of ServicesFixture
// (settings file on disk, its writer, a home loop this thread polls), the desktop entries in a
// fresh home folder, and the Qt bridge. pump() runs both the core loop and Qt's events.

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/pages/settings/settings_tab_bridge.h"
#include "app/provider/locale/locale_settings.h"
#include "app/util/native/desktop_integration.h"
#include "app/util/native/native_providers.h"
#include "tests/unit/app/settings/services_fixture.h"
#include "tests/unit/platform/os_integration/temp_home.h"

namespace zt::app::testing {

class SettingsTabFixture : public ServicesFixture {
 protected:
  void SetUp() override { LocaleSettings::instance().setLocale(AppLocale::en); }

  void TearDown() override {
    bridge.reset();
    ServicesFixture::TearDown();
    LocaleSettings::instance().setLocale(AppLocale::en);
  }

  // Starts the settings side and the bridge, and waits for the first model.
  void open() {
    auto env = home.env();
    const std::filesystem::path program = home.path() / "bin" / "zentrove_app";
    extraOverrides.push_back(
        desktopIntegrationProvider.overrideWith([env, program](platform::state::Ref&) {
          DesktopIntegrationOptions options;
          options.executable = program;
          options.env = env;
          return std::make_shared<DesktopIntegration>(std::move(options));
        }));
    start();
    bridge = std::make_unique<SettingsTabBridge>(
        *container, [this](const std::string& m) { snacks.push_back(m); });
    pumpUntil([&] { return !bridge->fields().port.isEmpty(); });
  }

  // Runs the home loop and Qt's events until done() holds; fails after ten seconds.
  template <typename F>
  bool pumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      loop.poll();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // Lets queued work settle: every write started so far has ended and its answer arrived.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      drainWrites();
      pumpUntil([] { return false; }, std::chrono::milliseconds(20));
    }
  }

  platform::os::testing::TempHome home;
  std::unique_ptr<SettingsTabBridge> bridge;
  std::vector<std::string> snacks;
};

}  // namespace zt::app::testing
