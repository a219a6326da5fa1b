#pragma once
// Method calls between the top-level windows of this process, by window id (the main window is
// 0). Only JSON text passes and every answer comes back later, on a later turn of the Qt event
// loop, so the windows share no state and a caller never waits inside its own handler.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>

namespace zt::platform::qt {

struct WindowReply {
  bool ok = true;
  QString resultJson = QStringLiteral("null");  // "null" when the method returns nothing
  QString error{};

  static WindowReply none() { return {}; }
  static WindowReply value(QString json) { return {true, std::move(json), {}}; }
  static WindowReply failure(QString error) { return {false, QStringLiteral("null"), error}; }
};

using WindowReplyFn = std::function<void(WindowReply)>;
// Answers through reply exactly once, now or later.
using WindowMethodHandler =
    std::function<void(const QString& method, const QString& argumentJson, WindowReplyFn reply)>;

class WindowChannel : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMainWindowId = 0;

  explicit WindowChannel(QObject* parent = nullptr);

  // One handler per window; it lives as long as context (or until replaced or removed).
  void setHandler(qint64 windowId, QObject* context, WindowMethodHandler handler);
  void removeHandler(qint64 windowId);
  bool hasHandler(qint64 windowId) const;

  // Delivered on a later turn of the event loop; a window without a handler answers an error.
  // done runs on a later turn too, unless caller (when given) is gone by then.
  void invoke(qint64 targetId, QString method, QString argumentJson, WindowReplyFn done,
              QObject* caller = nullptr);

 private:
  struct Endpoint {
    QPointer<QObject> context;
    WindowMethodHandler handler;
  };
  std::map<qint64, Endpoint> _endpoints;
};

}  // namespace zt::platform::qt
