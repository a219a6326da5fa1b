/*
 * Passes the window service's signals on to the hooks and to the visibility state, and carries out
 * a close. listen() records its connections so that stopListening() can drop them during a real
 * close, and a failed close listens again.
 */
#include "app/widget/watcher/window_watcher.h"

#include "common/util/logger.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.Window");

}  // namespace

WindowWatcher::WindowWatcher(DesktopShell& shell, WindowWatcherHooks hooks, QObject* parent)
    : QObject(parent), _shell(shell), _hooks(std::move(hooks)) {
  listen();
}

// A failure is only logged, so the program goes on without the hold on closing.
void WindowWatcher::preventClose() {
  try {
    _shell.window().setPreventClose(true);
  } catch (const std::exception& e) {
    kLog.warning("Failed to set prevent close", e.what());
  }
}

void WindowWatcher::listen() {
  using platform::qt::WindowService;
  WindowService& window = _shell.window();
  _connections << connect(&window, &WindowService::closeRequested, this, &WindowWatcher::onClose);
  _connections << connect(&window, &WindowService::moved, this, [this] {
    if (_hooks.storePosition) _hooks.storePosition(_shell.window().position());
  });
  _connections << connect(&window, &WindowService::resized, this, [this] {
    if (_hooks.storeSize) _hooks.storeSize(_shell.window().size());
  });
  _connections << connect(&window, &WindowService::focusGained, this, [this] {
    _shell.updateVisibility([](AppVisibilityService& visibility) {
      visibility.setWindowFocused(true);
      visibility.setWindowVisible(true);
    });
  });
  _connections << connect(&window, &WindowService::focusLost, this, [this] {
    _shell.updateVisibility(
        [](AppVisibilityService& visibility) { visibility.setWindowFocused(false); });
    // The timer is bound to this, so it does not fire after the watcher is gone.
    QTimer::singleShot(kMinimizeCheckDelayMs, this, [this] {
      if (_shell.window().isMinimized()) onMinimized();
    });
  });
  _connections << connect(&window, &WindowService::minimized, this, &WindowWatcher::onMinimized);
  _connections << connect(&window, &WindowService::restored, this, [this] {
    _shell.updateVisibility(
        [](AppVisibilityService& visibility) { visibility.setWindowVisible(true); });
  });
}

void WindowWatcher::stopListening() {
  for (const auto& connection : _connections) disconnect(connection);
  _connections.clear();
}

// May run twice for one minimise, from the signal and from the delayed check; it sets fixed
// values, so the second run sets the same state.
void WindowWatcher::onMinimized() {
  _shell.updateVisibility([](AppVisibilityService& visibility) {
    visibility.setWindowVisible(false);
    visibility.setWindowFocused(false);
  });
}

// _closing turns away a second request while one is under way. It is cleared after hiding to the
// tray or a failure, so the close button works again, and stays set after a close that went
// through.
void WindowWatcher::onClose() {
  if (_closing) return;
  _closing = true;
  try {
    if (_hooks.minimizeToTray && _hooks.minimizeToTray()) {
      _shell.hideToTray();
      _closing = false;
      return;
    }
  } catch (const std::exception& e) {
    kLog.warning("Failed to close window", e.what());
    _closing = false;
    return;
  }
  // Dropped first, so the close() below cannot come back in as another request.
  stopListening();
  try {
    if (_hooks.closeDetachedWindow) _hooks.closeDetachedWindow();
    // Must come before close(), which would otherwise be held back as a close request.
    _shell.window().setPreventClose(false);
    _shell.destroyTray();
    if (_hooks.closeWindow)
      _hooks.closeWindow();
    else
      _shell.window().close();
  } catch (const std::exception& e) {
    kLog.warning("Failed to destroy window", e.what());
    _closing = false;
    listen();
  }
}

}  // namespace zt::app
