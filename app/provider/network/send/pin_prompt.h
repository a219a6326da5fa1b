#pragma once
// The PIN prompt of the screen as an awaitable on the caller's loop.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/provider/ui/ui_port.h"

namespace zt::app {

// The entered PIN (possibly empty), or none when the prompt was dismissed. The port may answer
// on any thread; the result is delivered on the awaiting coroutine's loop.
boost::asio::awaitable<std::optional<std::string>> askPinAsync(UiPort& ui, PinPrompt prompt);

}  // namespace zt::app
