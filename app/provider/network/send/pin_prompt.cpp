#include "app/provider/network/send/pin_prompt.h"

#include "platform/async/async_stream.h"

namespace zt::app {

boost::asio::awaitable<std::optional<std::string>> askPinAsync(UiPort& ui, PinPrompt prompt) {
  platform::AsyncStream<std::optional<std::string>> answer;
  platform::StreamSink<std::optional<std::string>> sink = answer.sink();
  ui.askPin(prompt, [sink](std::optional<std::string> pin) {
    sink.add(std::move(pin));
    sink.close();
  });
  std::optional<std::optional<std::string>> got;
  try {
    got = co_await answer.next();
  } catch (const platform::StreamAbandonedError&) {
    // A port that dropped the callback without answering: the prompt is gone.
  }
  co_return got ? *got : std::nullopt;
}

}  // namespace zt::app
