/*
 * Keeps a table of windows by id and applies each call to the widget found there. Creation is
 * deferred to the event loop and reports through a callback, while the other calls act
 * immediately. The table holds guarded pointers, so a widget deleted elsewhere reads as an unknown
 * window.
 */
#include "platform/qt/window/secondary_windows.h"

#include <QTimer>
#include <stdexcept>

namespace zt::platform::qt {

InProcessSecondaryWindows::InProcessSecondaryWindows(WindowChannel& channel, Factory factory,
                                                     QObject* parent)
    : QObject(parent), _channel(channel), _factory(std::move(factory)) {}

InProcessSecondaryWindows::~InProcessSecondaryWindows() {
  for (auto& [id, window] : _windows) {
    // The handler goes first, so the channel no longer reaches a window being deleted. Deleting an
    // already cleared pointer does nothing.
    _channel.removeHandler(id);
    delete window.data();
  }
}

void InProcessSecondaryWindows::create(QString argumentJson, Created done) {
  QTimer::singleShot(0, this, [this, argumentJson = std::move(argumentJson), done] {
    // The id is used up even when no window results: if 1 fails, the next attempt gets 2.
    const qint64 id = _nextId++;
    QWidget* made = nullptr;
    try {
      made = _factory ? _factory(id, argumentJson, _channel) : nullptr;
    } catch (const std::exception& e) {
      done(std::nullopt, QString::fromUtf8(e.what()));
      return;
    }
    if (!made) {
      done(std::nullopt, QStringLiteral("No window is made for %1").arg(argumentJson));
      return;
    }
    _windows[id] = made;
    done(id, QString());
  });
}

QWidget& InProcessSecondaryWindows::require(qint64 id) const {
  QWidget* found = window(id);
  if (!found) throw std::runtime_error("No window " + std::to_string(id));
  return *found;
}

QWidget* InProcessSecondaryWindows::window(qint64 id) const {
  const auto found = _windows.find(id);
  return found == _windows.end() ? nullptr : found->second.data();
}

void InProcessSecondaryWindows::setFrame(qint64 id, QRect frame) {
  QWidget& w = require(id);
  w.move(frame.topLeft());
  w.resize(frame.size());
}

void InProcessSecondaryWindows::setTitle(qint64 id, QString title) {
  require(id).setWindowTitle(title);
}

void InProcessSecondaryWindows::show(qint64 id) {
  QWidget& w = require(id);
  w.show();
  w.raise();
}

void InProcessSecondaryWindows::hide(qint64 id) {
  require(id).hide();
}

// The id is unknown at once, but the widget is deleted later, so a window may ask for its own
// closing from inside its handler.
void InProcessSecondaryWindows::close(qint64 id) {
  QWidget& w = require(id);
  _windows.erase(id);
  _channel.removeHandler(id);
  w.deleteLater();
}

}  // namespace zt::platform::qt
