/*
 * Moves the main window between shown, hidden in the tray and minimised, changing the window first
 * and then reporting the new state through the sink. initTray has to run before startHidden, which
 * picks the tray or the taskbar by the flag set there.
 */
#include "app/widget/desktop/desktop_shell.h"

#include <cstdio>
#include <cstdlib>

#include "app/provider/locale/locale_settings.h"
#include "common/util/logger.h"
#include "platform/qt/brand/logo_image.h"

namespace zt::app {

namespace {

const common::Logger kTrayLog("Zentrove.Tray");

// Passes the length along, since a string_view need not end in a null character.
QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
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

std::vector<platform::qt::TrayMenuItem> trayMenuItems(const Translations& texts) {
  return {{QStringLiteral("open"), text(texts.tray.open()), true},
          {QStringLiteral("close"), text(texts.tray.closeWindows()), true}};
}

void DesktopShell::initTray() {
  try {
    _tray.setIcon(platform::qt::zentroveLogoIcon());
    // Set once the icon is in place, so a later failure in the menu or tooltip still leaves
    // hasTray true.
    _hasTray = true;
    _tray.setContextMenu(trayMenuItems(t()));
    _tray.setToolTip(text(t().appName()));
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

void DesktopShell::startHidden() {
  // Without a tray icon a hidden window could not be reached again, so it is minimised instead.
  if (_hasTray) {
    hideToTray();
    return;
  }
  _window.window()->showMinimized();
  updateVisibility([](AppVisibilityService& visibility) {
    visibility.setWindowVisible(false);
    visibility.setWindowFocused(false);
  });
}

void DesktopShell::destroyTray() {
  _tray.destroy();
}

void exitProcessNow(int code) {
  // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output is
  // written out first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace zt::app
