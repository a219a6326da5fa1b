#pragma once
// gzip streams (RFC 1952) through zlib. The compressor uses level 6, a 15-bit window, memory
// level 8 and the default strategy; the header carries no name and a zero modification time.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "platform/codec/bytes.h"
#include "platform/codec/decode_error.h"

struct z_stream_s;

namespace zt::platform::codec {

// Thrown by gunzip when the output would grow past the caller's cap; input that inflates far
// beyond its size must not be allowed to exhaust memory.
class DecompressedSizeExceeded : public DecodeError {
 public:
  using DecodeError::DecodeError;
};

Bytes gzipCompress(ByteView data);

// One gzip stream fed piece by piece, so that a large payload never has to be held whole
// before it is compressed.
class GzipWriter {
 public:
  // Takes the compressed stream piece by piece as it is made.
  using Sink = std::function<void(ByteView)>;

  GzipWriter();
  // The stream goes to `sink` instead of being kept: finish() then hands over nothing.
  explicit GzipWriter(Sink sink);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  void write(ByteView data);
  void write(std::string_view text);
  // Bytes given to write so far.
  std::size_t inputSize() const { return _inputSize; }
  // Ends the stream and hands over all of it; nothing may be written after.
  Bytes finish();

 private:
  void run(ByteView data, bool last);

  std::unique_ptr<struct ::z_stream_s> _stream;
  Sink _sink;
  Bytes _out;
  std::size_t _inputSize = 0;
  bool _finished = false;
};

// Decompresses one gzip stream or several concatenated members. Anything that is not gzip,
// a truncated or corrupt stream, or bytes after the last member throw DecodeError; output past
// maxSize throws DecompressedSizeExceeded.
Bytes gunzip(ByteView data, std::size_t maxSize);

// The same decompression piece by piece, so that a large payload can be read without ever
// standing whole in memory. `data` must outlive the reader.
class GunzipReader {
 public:
  GunzipReader(ByteView data, std::size_t maxSize);
  ~GunzipReader();
  GunzipReader(const GunzipReader&) = delete;
  GunzipReader& operator=(const GunzipReader&) = delete;

  // Up to `capacity` (> 0) more bytes into `out`; 0 once the last member has ended. Throws as
  // gunzip does, when the fault is reached.
  std::size_t read(std::uint8_t* out, std::size_t capacity);

 private:
  struct Inflation;
  std::unique_ptr<Inflation> _inflation;
  std::size_t _maxSize;
  std::size_t _produced = 0;
  bool _ended = false;
};

// Hands `read` the decompressed data as a stream; what the stream's reads meet is thrown out
// of them as gunzip throws it. Whatever `read` left unread is checked to the end.
void readGunzipped(ByteView data, std::size_t maxSize,
                   const std::function<void(std::istream&)>& read);

}  // namespace zt::platform::codec
