#pragma once
// Reports every change of the application's lifecycle: active is resumed, inactive and hidden
// as they are, suspended is paused, and the end of the event loop is detached.

#include <QObject>
#include <functional>

#include "app/provider/lifecycle/app_visibility_service.h"

namespace zt::app {

class LifeCycleWatcher : public QObject {
  Q_OBJECT
 public:
  explicit LifeCycleWatcher(std::function<void(AppLifecycleState)> onLifecycleChange,
                            QObject* parent = nullptr);

 private:
  std::function<void(AppLifecycleState)> _onChange;
};

AppLifecycleState lifecycleStateFor(Qt::ApplicationState state);

}  // namespace zt::app
