/*
 * Turns the dialog service's reply callback into an awaitable and gives a cancellation reported as
 * an error the same empty answer as no choice.
 */
#include "app/util/native/pick_directory.h"

#include "app/util/native/await_reply.h"

namespace zt::app {

asio::awaitable<std::optional<std::string>> pickDirectoryPath(
    platform::dialogs::FileDialogService& dialogs) {
  auto ask = [&dialogs](Reply<std::optional<std::string>> reply) {
    dialogs.pickDirectory(std::move(reply));
  };
  auto answer = awaitReply<std::optional<std::string>>(std::move(ask));
  try {
    co_return co_await std::move(answer);
  } catch (const platform::dialogs::PlatformError& e) {
    if (e.code() != platform::dialogs::kCanceledCode) throw;
  }
  // Reached only after the cancel code was caught; a normal answer has already returned.
  co_return std::nullopt;
}

}  // namespace zt::app
