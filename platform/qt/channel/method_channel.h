#pragma once
// Named method channels between the program and the UI program: a call has a method name and
// arguments in the standard codec's values (null, bool, numbers, strings, byte arrays, lists,
// maps: QVariant); the answer is a success with a value, an error, or "not implemented".

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>
#include <mutex>

namespace zt::platform::qt {

struct MethodCall {
  QString method;
  QVariant arguments;
};

struct MethodResult {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  QVariant value{};  // success: the answer (null QVariant for a null answer)
  QString errorCode{};
  QString errorMessage{};

  static MethodResult success(QVariant value = {}) { return {Kind::success, std::move(value)}; }
  static MethodResult notImplemented() { return {}; }
  static MethodResult error(QString code, QString message) {
    return {Kind::error, {}, std::move(code), std::move(message)};
  }
};

using MethodHandler = std::function<MethodResult(const MethodCall&)>;

// Handlers are installed by the program; calls may come from any thread and run on the
// caller's thread, one at a time per messenger.
class MethodMessenger {
 public:
  void setHandler(const QString& channel, MethodHandler handler);
  void removeHandler(const QString& channel);
  // A channel without a handler answers "not implemented".
  MethodResult invoke(const QString& channel, const MethodCall& call) const;

 private:
  mutable std::mutex _mutex;
  QHash<QString, MethodHandler> _handlers;
};

// The program's own channel and its one method.
inline constexpr const char* kAppChannelName = "com.qarvo.zentrove/zentrove";
inline constexpr const char* kGetVideoThumbnailMethod = "getVideoThumbnail";

// {"path": text} → PNG bytes (QByteArray), or null when no thumbnail can be made; an unknown
// method is not implemented. Never an error.
MethodResult handleAppChannelCall(const MethodCall& call);

}  // namespace zt::platform::qt
