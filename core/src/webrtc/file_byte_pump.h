#pragma once
// The app's side of one received file: its chunks regrouped into blocks of at least 1 MiB (the
// last one holds the rest), so that the app writes large blocks instead of 16 KiB messages.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "core/src/async/channel.h"
#include "core/src/webrtc/transfer_protocol.h"

namespace zt::core {

constexpr std::size_t kFileBlockBytes = 1024 * 1024;

using ByteSink = std::function<boost::asio::awaitable<void>(std::string)>;

// Throws CoreError with the file's error, or "File transfer interrupted" when the stream ended
// before the file was complete; the blocks handed over until then stay handed over.
boost::asio::awaitable<void> pumpFileBytes(Receiver<FileChunk>& chunks, ByteSink sink);

}  // namespace zt::core
