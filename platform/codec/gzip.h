#pragma once
// gzip streams (RFC 1952) through zlib. The compressor uses level 6, a 15-bit window, memory
// level 8 and the default strategy; the header carries no name and a zero modification time.

#include <cstddef>

#include "platform/codec/bytes.h"
#include "platform/codec/decode_error.h"

namespace zt::platform::codec {

// Thrown by gunzip when the output would grow past the caller's cap; input that inflates far
// beyond its size must not be allowed to exhaust memory.
class DecompressedSizeExceeded : public DecodeError {
 public:
  using DecodeError::DecodeError;
};

Bytes gzipCompress(ByteView data);

// Decompresses one gzip stream or several concatenated members. Anything that is not gzip,
// a truncated or corrupt stream, or bytes after the last member throw DecodeError.
Bytes gunzip(ByteView data, std::size_t maxSize);

}  // namespace zt::platform::codec
