/*
 * Gathers a file's chunks into blocks and awaits the sink for each, so a slow sink delays the next
 * receive.
 */
#include "core/src/webrtc/file_byte_pump.h"

#include "core/src/crypto/core_error.h"

namespace zt::core {

asio::awaitable<void> pumpFileBytes(Receiver<FileChunk>& chunks, ByteSink sink) {
  std::string block;
  block.reserve(kFileBlockBytes);
  bool complete = false;
  while (std::optional<FileChunk> chunk = co_await chunks.receive()) {
    if (chunk->error) throw CoreError(*chunk->error);
    block += chunk->bytes;
    // Only the last chunk's flag counts; a stream without chunks stays incomplete.
    complete = chunk->complete;
    if (block.size() >= kFileBlockBytes) {
      // Chunks are never split, so a block may exceed the threshold.
      std::string full = std::move(block);
      block = std::string();
      block.reserve(kFileBlockBytes);
      co_await sink(std::move(full));
    }
  }
  if (!complete) throw CoreError("File transfer interrupted");
  if (!block.empty()) co_await sink(std::move(block));
}

}  // namespace zt::core
