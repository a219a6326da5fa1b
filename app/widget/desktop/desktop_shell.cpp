#include "app/widget/desktop/desktop_shell.h"

#include <cstdio>
#include <cstdlib>

#include "app/config/ui_texts.h"
#include "common/util/logger.h"
#include "platform/qt/brand/logo_image.h"

namespace zt::app {

namespace {

const common::Logger kTrayLog("Zentrove.Tray");

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

DesktopShell::DesktopShell(platform::qt::WindowService& window, platform::qt::TrayService& tray,
                           QObject* parent)
    : QObject(parent), _window(window), _tray(tray) {}

void DesktopShell::updateVisibility(std::function<void(AppVisibilityService&)> update) const {
  if (!_sink) {
    kTrayLog.warning("The state container is not initialized yet; visibility not updated");
    return;
  }
  _sink(std::move(update));
}

void DesktopShell::initTray() {
  try {
    _tray.setIcon(platform::qt::zentroveLogoIcon());
    _tray.setContextMenu({{QStringLiteral("open"), text(uiTexts().trayOpen), true},
                          {QStringLiteral("close"), text(uiTexts().trayCloseWindows), true}});
    _tray.setToolTip(text(uiTexts().appName));
  } catch (const std::exception& e) {
    kTrayLog.warning("Failed to init tray", e.what());
  }
}

void DesktopShell::showFromTray() {
  _window.show();
  _window.focus();
  updateVisibility([](AppVisibilityService& visibility) {
    visibility.setInTray(false);
    visibility.setWindowVisible(true);
    visibility.setWindowFocused(true);
  });
}

void DesktopShell::hideToTray() {
  _window.hide();
  updateVisibility([](AppVisibilityService& visibility) { visibility.setInTray(true); });
}

void DesktopShell::destroyTray() {
  _tray.destroy();
}

void exitProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace zt::app
