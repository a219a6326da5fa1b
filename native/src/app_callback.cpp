/*
 * Turns a callback's numbered output into a coroutine result by letting the CallbackCalls slot
 * feed a one-shot channel that the coroutine awaits.
 */
#include "native/src/app_callback.h"

#include <memory>
#include <optional>

#include "core/src/async/channel.h"
#include "native/src/codec.h"

namespace zt::native {

boost::asio::awaitable<void> awaitAppCallback(SharedHostObject function, Message arguments) {
  auto [tx, rx] = core::makeOneShot<Message>();
  // std::function needs a copyable callable, so the sender is shared instead of moved into the
  // lambda.
  auto slot = std::make_shared<core::OneShotSender<Message>>(std::move(tx));
  // Registered before the call goes out, because the output may arrive on another thread before
  // call() returns.
  const std::int32_t number =
      CallbackCalls::instance().expect([slot](Message output) { slot->send(std::move(output)); });
  if (!function->call(number, arguments)) {
    CallbackCalls::instance().cancel(number);
    throw CodecFault("the UI program did not take the callback call");
  }
  auto receiving = rx.receive();
  const std::optional<Message> output = co_await std::move(receiving);
  if (!output || output->empty()) throw CodecFault("the callback's output is empty");
  if ((*output)[0] == 0) co_return;
  if ((*output)[0] != 1) {
    throw CodecFault("the callback's output starts with " + std::to_string((*output)[0]));
  }
  // Skips the status byte: 6 bytes of output leave 5 to read.
  WireReader reader(output->data() + 1, static_cast<std::int32_t>(output->size() - 1),
                    static_cast<std::int32_t>(output->size() - 1));
  throw AppCallbackFailed(reader.readText());
}

}  // namespace zt::native
