/*
 * Carries a method call from the program to the host messenger and brings the outcome back as
 * bytes or an exception. The JSON arguments are turned into Qt variants and the call is made
 * inside a pool task, so invokeMethod returns at once. Whatever happens in the task ends in a
 * single call of reply, made on the pool thread.
 */
#include "app/entry/messenger_app_channel.h"

#include <QThreadPool>
#include <QVariantMap>
#include <stdexcept>

namespace zt::app {

namespace qt = platform::qt;

namespace {

// Recurses through objects and arrays, so the variant has the same nesting as the JSON. A null
// falls through every test and becomes an invalid QVariant.
QVariant variantOf(const platform::json::Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>();
  // Must come before the general number test, which integers also pass: 3 becomes a qint64 and 3.5
  // a double.
  if (value.is_number_integer()) return QVariant::fromValue(value.get<qint64>());
  if (value.is_number()) return value.get<double>();
  if (value.is_object()) {
    QVariantMap map;
    for (const auto& [key, member] : value.items())
      map.insert(QString::fromStdString(key), variantOf(member));
    return map;
  }
  if (value.is_array()) {
    QVariantList list;
    for (const auto& item : value) list.push_back(variantOf(item));
    return list;
  }
  return {};
}

}  // namespace

void MessengerAppChannel::invokeMethod(std::string method, platform::json::Json arguments,
                                       Reply<std::optional<platform::Bytes>> reply) {
  // Copied to a local so that the task captures the pointer and not this; the channel may then be
  // gone when the task runs, but the messenger may not.
  const qt::MethodMessenger* messenger = _messenger;
  QThreadPool::globalInstance()->start([messenger, method = std::move(method),
                                        arguments = std::move(arguments),
                                        reply = std::move(reply)] {
    std::exception_ptr error;
    std::optional<platform::Bytes> bytes;
    try {
      if (!messenger) throw std::runtime_error("MissingPluginException: " + method);
      const qt::MethodCall call{QString::fromStdString(method), variantOf(arguments)};
      const qt::MethodResult result =
          messenger->invoke(QString::fromUtf8(qt::kAppChannelName), call);
      switch (result.kind) {
        case qt::MethodResult::Kind::success:
          // A success without a value leaves bytes empty, so the caller gets neither an error nor
          // data.
          if (result.value.isValid() && !result.value.isNull()) {
            const QByteArray data = result.value.toByteArray();
            bytes.emplace(data.begin(), data.end());
          }
          break;
        case qt::MethodResult::Kind::error:
          throw std::runtime_error("PlatformException(" + result.errorCode.toStdString() + ", " +
                                   result.errorMessage.toStdString() + ")");
        case qt::MethodResult::Kind::notImplemented:
          throw std::runtime_error("MissingPluginException: " + method);
      }
    } catch (...) {
      // Nothing may escape a pool task, so every exception travels to the caller as a value.
      error = std::current_exception();
      bytes.reset();
    }
    // Stands outside the try, so an exception thrown by reply itself cannot cause a second reply.
    reply(error, std::move(bytes));
  });
}

}  // namespace zt::app
