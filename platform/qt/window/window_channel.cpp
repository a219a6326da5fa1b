/*
 * Passes calls between windows through a table of handlers, using two zero-delay timers: one
 * before the handler runs and one before its answer is delivered. Both timers belong to the
 * channel, so pending steps are dropped when it is destroyed.
 */
#include "platform/qt/window/window_channel.h"

#include <QTimer>
#include <memory>

namespace zt::platform::qt {

WindowChannel::WindowChannel(QObject* parent) : QObject(parent) {}

void WindowChannel::setHandler(qint64 windowId, QObject* context, WindowMethodHandler handler) {
  _endpoints[windowId] = Endpoint{context, std::move(handler)};
}

void WindowChannel::removeHandler(qint64 windowId) {
  _endpoints.erase(windowId);
}

bool WindowChannel::hasHandler(qint64 windowId) const {
  const auto found = _endpoints.find(windowId);
  // A handler whose context object has been deleted counts as absent, though its entry remains.
  return found != _endpoints.end() && found->second.context;
}

void WindowChannel::invoke(qint64 targetId, QString method, QString argumentJson,
                           WindowReplyFn done, QObject* caller) {
  // Remembered separately because an empty pointer alone could mean either that no caller was
  // given or that it has since been deleted.
  const bool guarded = caller != nullptr;
  QPointer<QObject> callerAlive(caller);
  // The answer hops the event loop once more, so it never runs inside the target's handler.
  auto answer = [this, done = std::move(done), guarded, callerAlive](WindowReply reply) {
    QTimer::singleShot(0, this, [done, guarded, callerAlive, reply = std::move(reply)] {
      if (guarded && !callerAlive) return;
      if (done) done(reply);
    });
  };
  QTimer::singleShot(
      0, this,
      [this, targetId, method = std::move(method), argumentJson = std::move(argumentJson), answer] {
        // Looked up at delivery, so a handler set or removed after invoke still counts.
        const auto found = _endpoints.find(targetId);
        if (found == _endpoints.end() || !found->second.context || !found->second.handler) {
          answer(WindowReply::failure(QStringLiteral("No window %1 answers").arg(targetId)));
          return;
        }
        // Copied: the handler may replace itself while it runs.
        const WindowMethodHandler handler = found->second.handler;
        // Shared by all copies of the reply function; the first reply wins and later ones are
        // ignored.
        auto answered = std::make_shared<bool>(false);
        handler(method, argumentJson, [answer, answered](WindowReply reply) {
          if (*answered) return;
          *answered = true;
          answer(std::move(reply));
        });
      });
}

}  // namespace zt::platform::qt
