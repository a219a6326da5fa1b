#include "app/widget/watcher/quit_watcher.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "platform/qt/host/host_api.h"

namespace zt::app {

namespace {

// Qt's own rule for a window that keeps the program from quitting.
bool hasShownWindow() {
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->windowType() == Qt::Desktop || w->windowType() == Qt::Popup) continue;
    if (w->windowType() == Qt::Dialog && w->parentWidget()) continue;
    if (w->testAttribute(Qt::WA_DontShowOnScreen)) continue;
    return true;
  }
  return false;
}

}  // namespace

QuitWatcher::QuitWatcher(std::function<void()> onQuit, QObject* parent)
    : QObject(parent), _onQuit(std::move(onQuit)) {
  if (qApp) qApp->installEventFilter(this);
}

QuitWatcher::~QuitWatcher() {
  if (qApp) qApp->removeEventFilter(this);
}

void QuitWatcher::release() {
  _stage = Stage::released;
  // A quit for good may leave a window that would refuse Qt's own closing: end the loop.
  if (_forGood)
    QCoreApplication::exit(0);
  else
    QCoreApplication::quit();
}

bool QuitWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Quit || watched != qApp || _stage == Stage::released) return false;
  if (_stage == Stage::held) return true;
  const bool endForGood = qApp->property(platform::qt::kEndForGoodProperty).toBool();
  if (!endForGood) QApplication::closeAllWindows();
  if (!endForGood && hasShownWindow()) {
    event->ignore();
    return true;
  }
  _stage = Stage::held;
  _forGood = endForGood;
  if (_onQuit) _onQuit();
  return true;
}

}  // namespace zt::app
