/*
 * Asks the host's channel for a video still and turns its callback reply into an awaitable result.
 */
#include "app/util/native/app_channel.h"

#include <utility>

namespace zt::app {

asio::awaitable<std::optional<platform::Bytes>> getVideoThumbnailBytes(AppChannel& channel,
                                                                       std::string path) {
  platform::json::Json arguments = {{"path", std::move(path)}};
  // References suffice because this coroutine's frame outlives the await; the channel must outlive
  // it too. The arguments are moved out, so the lambda may run only once.
  auto call = [&channel, &arguments](Reply<std::optional<platform::Bytes>> reply) {
    channel.invokeMethod(std::string(kGetVideoThumbnailMethod), std::move(arguments),
                         std::move(reply));
  };
  auto answer = awaitReply<std::optional<platform::Bytes>>(std::move(call));
  co_return co_await std::move(answer);
}

}  // namespace zt::app
