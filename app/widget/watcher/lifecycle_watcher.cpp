/*
 * Translates Qt's application states and its quit signal into lifecycle states for one callback.
 * The constructor connects but reports nothing, so the callback first runs at the first change.
 */
#include "app/widget/watcher/lifecycle_watcher.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace zt::app {

AppLifecycleState lifecycleStateFor(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  return AppLifecycleState::resumed;
}

LifeCycleWatcher::LifeCycleWatcher(std::function<void(AppLifecycleState)> onLifecycleChange,
                                   QObject* parent)
    : QObject(parent), _onChange(std::move(onLifecycleChange)) {
  // Null without an application object or with one that has no GUI; the watcher then stays silent.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  // With this as context, the connection ends when the watcher is destroyed.
  connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (_onChange) _onChange(lifecycleStateFor(state));
  });
  connect(app, &QCoreApplication::aboutToQuit, this, [this] {
    if (_onChange) _onChange(AppLifecycleState::detached);
  });
}

}  // namespace zt::app
