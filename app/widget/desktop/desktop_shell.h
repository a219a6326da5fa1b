#pragma once
// The main window and the tray icon as the program moves between them: initTray sets up the
// icon, showFromTray and hideToTray move the window and report it to the visibility state.
// Qt thread only; the visibility updates are handed to the core through the sink.

#include <QObject>
#include <functional>
#include <vector>

#include "app/provider/lifecycle/app_visibility_service.h"
#include "platform/qt/tray/tray_service.h"
#include "platform/qt/window/window_service.h"

namespace zt::app {

class Translations;

// Runs an update of the visibility service on the core loop.
using VisibilitySink = std::function<void(std::function<void(AppVisibilityService&)>)>;

class DesktopShell : public QObject {
  Q_OBJECT
 public:
  DesktopShell(platform::qt::WindowService& window, platform::qt::TrayService& tray,
               QObject* parent = nullptr);

  // Until a sink is set (the state container does not exist yet) updates are skipped with a
  // warning.
  void setVisibilitySink(VisibilitySink sink) { _sink = std::move(sink); }
  void updateVisibility(std::function<void(AppVisibilityService&)> update) const;

  // Icon, menu and tooltip in the current language; a failure is logged and the program goes
  // on without a tray.
  void initTray();
  // Whether initTray found a tray host to put the icon in.
  bool hasTray() const { return _hasTray; }
  void showFromTray();
  void hideToTray();
  // The start with "--hidden": to the tray, or, without a tray host, shown minimised, so that
  // the taskbar still reaches the window.
  void startHidden();
  void destroyTray();

  platform::qt::WindowService& window() const { return _window; }
  platform::qt::TrayService& tray() const { return _tray; }

 private:
  platform::qt::WindowService& _window;
  platform::qt::TrayService& _tray;
  VisibilitySink _sink;
  bool _hasTray = false;
};

// The tray menu's items, labelled from texts.
std::vector<platform::qt::TrayMenuItem> trayMenuItems(const Translations& texts);

// Ends the process at once with code, without any cleanup (the tray's "exit", a second launch
// whose arguments the running instance took).
[[noreturn]] void exitProcessNow(int code);

}  // namespace zt::app
