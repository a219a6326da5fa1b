/*
 * Keeps one handler per channel name in a table guarded by a mutex, and passes each call to the
 * handler found there. The app channel's handler turns a video path into a thumbnail answer.
 */
#include "platform/qt/channel/method_channel.h"

#include "platform/qt/media/video_thumbnail.h"

namespace zt::platform::qt {

void MethodMessenger::setHandler(const QString& channel, MethodHandler handler) {
  std::lock_guard lock(_mutex);
  _handlers.insert(channel, std::move(handler));
}

void MethodMessenger::removeHandler(const QString& channel) {
  std::lock_guard lock(_mutex);
  _handlers.remove(channel);
}

MethodResult MethodMessenger::invoke(const QString& channel, const MethodCall& call) const {
  // Held while the handler runs, which keeps calls one at a time; a handler must not call back
  // into this messenger, since the mutex is not recursive.
  std::lock_guard lock(_mutex);
  const auto it = _handlers.constFind(channel);
  // An empty function stored for a channel counts as no handler.
  if (it == _handlers.constEnd() || !*it) return MethodResult::notImplemented();
  return (*it)(call);
}

MethodResult handleAppChannelCall(const MethodCall& call) {
  if (call.method != QLatin1String(kGetVideoThumbnailMethod)) return MethodResult::notImplemented();
  if (call.arguments.typeId() != QMetaType::QVariantMap) return MethodResult::success();
  const QVariantMap arguments = call.arguments.toMap();
  const auto path = arguments.constFind(QStringLiteral("path"));
  if (path == arguments.constEnd() || path->typeId() != QMetaType::QString ||
      path->toString().isEmpty())
    return MethodResult::success();
  QByteArray png = makeVideoThumbnailPng(path->toString());
  if (png.isEmpty()) return MethodResult::success();
  return MethodResult::success(png);
}

}  // namespace zt::platform::qt
