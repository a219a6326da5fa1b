#pragma once
// Runs an app-side callback from a task and waits for its outcome without blocking a worker:
//   co_await awaitAppCallback(onConnection, std::move(arguments));
// returns when the UI program reports success; throws AppCallbackFailed with the callback's
// error text when it threw, and CodecFault (a fault of the call) when its output is empty or
// starts with another byte, or the UI program would not take the call.

#include <boost/asio/awaitable.hpp>
#include <stdexcept>

#include "native/src/bridge_runtime.h"

namespace zt::native {

class AppCallbackFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

boost::asio::awaitable<void> awaitAppCallback(SharedHostObject function, Message arguments);

}  // namespace zt::native
