#pragma once
// The chunk streams of an upload body: a file read piece by piece, bytes held in memory, the
// regrouping into chunks of at least 1 MiB that the HTTP client is given, and the read
// counting that prints the read-progress lines.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/src/isolate/custom_http_client.h"

namespace zt::common {

// The HTTP client gets the body in chunks of at least this many bytes.
inline constexpr std::size_t kUploadChunkThreshold = 1'048'576;
// Reads of a file; as large as the threshold, so file chunks pass the regrouping uncopied.
inline constexpr std::size_t kFileReadChunk = kUploadChunkThreshold;

// The file in chunks of chunkSize bytes, opened at the first read (a file that cannot be
// opened or read fails that read with std::system_error); close() closes the file.
std::shared_ptr<ChunkStream> openFileChunks(const std::filesystem::path& path,
                                            std::size_t chunkSize = kFileReadChunk);
// The given chunks, one after the other.
std::shared_ptr<ChunkStream> memoryChunks(std::vector<std::string> chunks);

// Skips empty chunks and emits the input in chunks of at least `threshold` bytes (the last one
// may be shorter); an input error ends it with that error; close() closes the input.
std::shared_ptr<ChunkStream> coalesceUploadChunks(std::shared_ptr<ChunkStream> input,
                                                  std::size_t threshold = kUploadChunkThreshold);

struct UploadPerfContext {
  std::int64_t taskId = 0;
  std::string fileId{};
  std::string sourceKind{};
  std::int64_t expectedBytes = 0;
};

// Passes the chunks on, counting chunks and bytes from the first read; prints read-progress at
// most every 2 s, read-finished at the end, read-error (then rethrows) on an input error.
std::shared_ptr<ChunkStream> instrumentUploadReadStream(std::shared_ptr<ChunkStream> input,
                                                        UploadPerfContext context);

}  // namespace zt::common
