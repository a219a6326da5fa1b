#pragma once
// Delivery onto the Qt thread. Callbacks posted through a context object run in its thread's
// event loop and are dropped once the object is gone, so a late callback from the core loop
// never reaches a destroyed widget.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>

#include "platform/async/callback_target.h"

namespace zt::platform::qt {

inline void postToQt(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// A watch target that delivers on the context object's thread.
inline CallbackTarget qtTarget(QObject* context) {
  QPointer<QObject> guard(context);
  return CallbackTarget([guard](std::function<void()> fn) {
    if (QObject* alive = guard.data()) postToQt(alive, std::move(fn));
  });
}

// The same for a watch whose every delivery carries its whole value: at most one delivery a
// frame, the newest. A state that changes with every file of a session would otherwise queue an
// event, and a copy of its value, for every change, and wake this thread as often. A change after
// a quiet frame is delivered at once.
CallbackTarget latestPerFrameQtTarget(QObject* context);

}  // namespace zt::platform::qt
