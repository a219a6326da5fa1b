/*
 * Controls one top-level window and reports what happens to it. Commands go straight to the widget
 * and do nothing once it is gone, while an event filter on the widget turns its events into
 * signals. Moves and resizes pass through restartable timers, and closing can be held back so that
 * the program decides.
 */
#include "platform/qt/window/window_service.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindowStateChangeEvent>

namespace zt::platform::qt {

namespace {

// Moves and resizes arrive as a stream of events; one pause this long ends the gesture.
constexpr int kGestureEndMs = 300;

}  // namespace

WindowService::WindowService(QWidget* window, QObject* parent) : QObject(parent), _window(window) {
  // Each event restarts its timer, so a drag with moves at 0, 100 and 250 ms gives a single moved
  // signal at about 550 ms.
  _moveEnd.setSingleShot(true);
  _moveEnd.setInterval(kGestureEndMs);
  _resizeEnd.setSingleShot(true);
  _resizeEnd.setInterval(kGestureEndMs);
  connect(&_moveEnd, &QTimer::timeout, this, &WindowService::moved);
  connect(&_resizeEnd, &QTimer::timeout, this, &WindowService::resized);
  if (_window) _window->installEventFilter(this);
}

WindowService::~WindowService() {
  if (_window) _window->removeEventFilter(this);
}

void WindowService::show() {
  if (!_window) return;
  // Clears just the minimized flag, so a maximized window comes back maximized.
  if (_window->isMinimized())
    _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
  _window->show();
}

void WindowService::hide() {
  if (_window) _window->hide();
}

void WindowService::focus() {
  if (!_window) return;
  _window->raise();
  _window->activateWindow();
}

void WindowService::close() {
  if (!_window) return;
  // The close event is delivered inside close(), so the flag is set exactly while the filter sees
  // it and lets this close through even when closing is prevented.
  _closing = true;
  _window->close();
  _closing = false;
}

bool WindowService::isVisible() const {
  return _window && _window->isVisible();
}
bool WindowService::isMinimized() const {
  return _window && _window->isMinimized();
}
bool WindowService::isFocused() const {
  return _window && _window->isActiveWindow();
}

void WindowService::setMinimumSize(QSize size) {
  if (_window) _window->setMinimumSize(size);
}

void WindowService::setSize(QSize size) {
  if (_window) _window->resize(size);
}

void WindowService::setPosition(QPoint position) {
  if (_window) _window->move(position);
}

QSize WindowService::size() const {
  return _window ? _window->size() : QSize();
}
QPoint WindowService::position() const {
  return _window ? _window->pos() : QPoint();
}

void WindowService::center() {
  if (!_window) return;
  const QRect area = primaryDisplayArea();
  // move() places the outer frame, so the title bar and borders count. In an area of 1920 × 1040
  // at the origin, an 800 × 600 frame lands at (560, 220).
  const QSize frame = _window->frameGeometry().size().expandedTo(_window->size());
  _window->move(area.x() + (area.width() - frame.width()) / 2,
                area.y() + (area.height() - frame.height()) / 2);
}

QList<QRect> WindowService::displayAreas() {
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect available = screen->availableGeometry();
    // Where the platform reports no usable work area, the full screen size at the origin stands
    // in.
    areas.append(available.isValid() ? available : QRect(QPoint(0, 0), screen->size()));
  }
  return areas;
}

QRect WindowService::primaryDisplayArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QRect available = screen->availableGeometry();
  return available.isValid() ? available : QRect(QPoint(0, 0), screen->size());
}

// Returns true just for a close held back here; every other event goes on to the window as usual.
bool WindowService::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _window) return false;
  switch (event->type()) {
    case QEvent::Close:
      if (_preventClose && !_closing) {
        event->ignore();
        // Queued: a close() answered from inside this close would be dropped by Qt as nested.
        QMetaObject::invokeMethod(this, &WindowService::closeRequested, Qt::QueuedConnection);
        return true;
      }
      break;
    case QEvent::Move:
      _moveEnd.start();
      break;
    case QEvent::Resize:
      _resizeEnd.start();
      break;
    case QEvent::WindowActivate:
      emit focusGained();
      break;
    case QEvent::WindowDeactivate:
      emit focusLost();
      break;
    case QEvent::WindowStateChange: {
      // This event also arrives for maximizing and full screen. Comparing with the remembered
      // state keeps those silent: normal to maximized emits nothing, while minimized to maximized
      // emits restored.
      const bool minimizedNow = _window->isMinimized();
      if (minimizedNow && !_wasMinimized) emit minimized();
      if (!minimizedNow && _wasMinimized) emit restored();
      _wasMinimized = minimizedNow;
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace zt::platform::qt
