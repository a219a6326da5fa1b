#pragma once
// A request of the Qt side that runs on the core loop and answers on the Qt thread: done gets
// the failure's text, or none, through the context object, and is dropped once that is gone.

#include <QObject>
#include <QPointer>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/qt/qt_thread.h"

namespace zt::platform::qt {

using AnswerDone = std::function<void(std::optional<std::string> error)>;
// What a failure reads as on the screen; runs on the core loop, and logs the failure.
using FailureText = std::function<std::string(const std::exception_ptr& error)>;

// Runs work() (an awaitable) to its end. A coroutine function, not a lambda: work and the
// other arguments live in its own frame until it ends.
template <typename Work>
boost::asio::awaitable<void> answerOnQt(Work work, QPointer<QObject> context, AnswerDone done,
                                        FailureText failureText) {
  std::optional<std::string> error;
  try {
    auto running = work();
    co_await std::move(running);
  } catch (...) {
    error = failureText(std::current_exception());
  }
  if (context && done) postToQt(context, [done, error] { done(error); });
}

}  // namespace zt::platform::qt
