#pragma once
// The main window's own events: the close button hides to the tray (minimise-to-tray on) or
// ends the program; moves and resizes are remembered; focus, minimise and restore keep the
// visibility state current.

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>
#include <functional>

#include "app/widget/desktop/desktop_shell.h"

namespace zt::app {

// A minimise the window manager reports only as a loss of focus shows up this much later.
inline constexpr int kMinimizeCheckDelayMs = 120;

struct WindowWatcherHooks {
  std::function<bool()> minimizeToTray;
  std::function<void(QPoint)> storePosition;
  std::function<void(QSize)> storeSize;
  // The floating call window, once there is one.
  std::function<void()> closeDetachedWindow;
  // A real close of the main window (ends the program).
  std::function<void()> closeWindow;
};

class WindowWatcher : public QObject {
  Q_OBJECT
 public:
  WindowWatcher(DesktopShell& shell, WindowWatcherHooks hooks, QObject* parent = nullptr);

  // After the first frame: the close button raises a close event instead of closing.
  void preventClose();
  bool isClosing() const { return _closing; }

 private:
  void listen();
  void stopListening();
  void onClose();
  void onMinimized();

  DesktopShell& _shell;
  WindowWatcherHooks _hooks;
  bool _closing = false;
  QList<QMetaObject::Connection> _connections;
};

}  // namespace zt::app
