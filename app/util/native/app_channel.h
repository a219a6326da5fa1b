#pragma once
// The program's own channel to the UI program's host (com.qarvo.zentrove/zentrove). The
// program (runner/) implements it; the one method called is "getVideoThumbnail" with the
// argument map {"path": text}, answering PNG bytes or nothing.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/util/native/await_reply.h"
#include "platform/codec/bytes.h"
#include "platform/json/codec.h"

namespace zt::app {

inline constexpr std::string_view kAppChannelName = "com.qarvo.zentrove/zentrove";
inline constexpr std::string_view kGetVideoThumbnailMethod = "getVideoThumbnail";

class AppChannel {
 public:
  virtual ~AppChannel() = default;

  // Calls `method` with the argument map. The reply (any thread) gets the answer's bytes, none
  // when the method answered nothing, or the failure of the call. Returns at once; any thread.
  virtual void invokeMethod(std::string method, platform::json::Json arguments,
                            Reply<std::optional<platform::Bytes>> reply) = 0;
};

// The PNG bytes of a still of the video, or none; a failing call reaches the caller.
asio::awaitable<std::optional<platform::Bytes>> getVideoThumbnailBytes(AppChannel& channel,
                                                                       std::string path);

}  // namespace zt::app
