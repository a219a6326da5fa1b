#include "platform/codec/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>

namespace zt::platform::codec {
namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // +16 selects the gzip wrapper instead of zlib's
constexpr int kMemLevel = 8;
constexpr std::size_t kChunkSize = 64 * 1024;

// Feeds `data` to zlib in pieces its 32-bit counters can hold.
class InputFeeder {
 public:
  explicit InputFeeder(ByteView data) : _next(data.data()), _remaining(data.size()) {}

  void refill(z_stream& stream) {
    if (stream.avail_in != 0 || _remaining == 0) return;
    const std::size_t n = std::min<std::size_t>(_remaining, UINT_MAX);
    stream.next_in = const_cast<Bytef*>(_next);
    stream.avail_in = static_cast<uInt>(n);
    _next += n;
    _remaining -= n;
  }

  bool exhausted(const z_stream& stream) const { return _remaining == 0 && stream.avail_in == 0; }

 private:
  const std::uint8_t* _next;
  std::size_t _remaining;
};

[[noreturn]] void failInflate(const z_stream& stream, const char* fallback) {
  throw DecodeError(std::string("Invalid gzip: ") + (stream.msg ? stream.msg : fallback));
}

}  // namespace

GzipWriter::GzipWriter() : GzipWriter(Sink{}) {}

GzipWriter::GzipWriter(Sink sink) : _stream(std::make_unique<z_stream>()), _sink(std::move(sink)) {
  if (deflateInit2(_stream.get(), kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
}

GzipWriter::~GzipWriter() {
  deflateEnd(_stream.get());
}

void GzipWriter::write(ByteView data) {
  if (_finished) throw std::logic_error("gzip: write after finish");
  _inputSize += data.size();
  run(data, false);
}

void GzipWriter::write(std::string_view text) {
  write(asBytes(text));
}

Bytes GzipWriter::finish() {
  if (_finished) throw std::logic_error("gzip: finished twice");
  _finished = true;
  run({}, true);
  return std::move(_out);
}

void GzipWriter::run(ByteView data, bool last) {
  z_stream& stream = *_stream;
  InputFeeder input(data);
  std::array<std::uint8_t, kChunkSize> chunk;
  while (true) {
    input.refill(stream);
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    const int rc = deflate(&stream, last && input.exhausted(stream) ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip: deflate failed");
    const ByteView made(chunk.data(), chunk.size() - stream.avail_out);
    if (_sink) {
      if (!made.empty()) _sink(made);
    } else {
      _out.insert(_out.end(), made.begin(), made.end());
    }
    // Without the end, a call that left room in the chunk has taken all it could.
    if (last ? rc == Z_STREAM_END : input.exhausted(stream) && stream.avail_out != 0) return;
  }
}

Bytes gzipCompress(ByteView data) {
  GzipWriter writer;
  writer.write(data);
  return writer.finish();
}

struct GunzipReader::Inflation {
  explicit Inflation(ByteView data) : input(data) {
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
      throw std::runtime_error("gzip: inflateInit2 failed");
    }
  }
  ~Inflation() { inflateEnd(&stream); }
  Inflation(const Inflation&) = delete;
  Inflation& operator=(const Inflation&) = delete;

  z_stream stream{};
  InputFeeder input;
};

GunzipReader::GunzipReader(ByteView data, std::size_t maxSize)
    : _inflation(std::make_unique<Inflation>(data)), _maxSize(maxSize) {}

GunzipReader::~GunzipReader() = default;

std::size_t GunzipReader::read(std::uint8_t* out, std::size_t capacity) {
  z_stream& stream = _inflation->stream;
  InputFeeder& input = _inflation->input;
  while (!_ended) {
    input.refill(stream);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, UINT_MAX));
    const uInt room = stream.avail_out;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = room - stream.avail_out;
    if (produced > _maxSize - _produced) {
      throw DecompressedSizeExceeded("gzip: decompressed data exceeds " + std::to_string(_maxSize) +
                                     " bytes");
    }
    _produced += produced;
    switch (rc) {
      case Z_STREAM_END:
        if (input.exhausted(stream)) {
          _ended = true;
        } else {
          // Another member follows; anything that is not one fails its header check.
          inflateReset(&stream);
        }
        break;
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        if (input.exhausted(stream)) failInflate(stream, "truncated stream");
        break;
      case Z_NEED_DICT:
        failInflate(stream, "preset dictionary required");
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        failInflate(stream, "corrupt stream");
    }
    if (produced > 0) return produced;
  }
  return 0;
}

Bytes gunzip(ByteView data, std::size_t maxSize) {
  GunzipReader reader(data, maxSize);
  Bytes out;
  // The trailer names the (last member's) size: reserved, the output is not grown by doubling,
  // which held up to three times a large text. Only a hint, bounded by what the input could
  // inflate to and by the cap.
  constexpr std::size_t kSmallestMember = 18;  // its header and trailer
  if (data.size() >= kSmallestMember) {
    const std::uint8_t* tail = data.data() + data.size() - 4;
    const std::size_t named = static_cast<std::size_t>(tail[0]) | std::size_t{tail[1]} << 8 |
                              std::size_t{tail[2]} << 16 | std::size_t{tail[3]} << 24;
    constexpr std::size_t kMaxDeflateRatio = 1032;
    out.reserve(std::min({named, maxSize, data.size() * kMaxDeflateRatio}));
  }
  std::array<std::uint8_t, kChunkSize> chunk;
  while (const std::size_t produced = reader.read(chunk.data(), chunk.size())) {
    out.insert(out.end(), chunk.data(), chunk.data() + produced);
  }
  return out;
}

namespace {

// The reader's output as a stream buffer, a chunk at a time.
class GunzipStreamBuf : public std::streambuf {
 public:
  explicit GunzipStreamBuf(GunzipReader& reader)
      : _reader(reader), _buffer(std::make_unique<char[]>(kChunkSize)) {}

 protected:
  int_type underflow() override {
    const std::size_t n = _reader.read(reinterpret_cast<std::uint8_t*>(_buffer.get()), kChunkSize);
    if (n == 0) return traits_type::eof();
    setg(_buffer.get(), _buffer.get(), _buffer.get() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  GunzipReader& _reader;
  std::unique_ptr<char[]> _buffer;
};

}  // namespace

void readGunzipped(ByteView data, std::size_t maxSize,
                   const std::function<void(std::istream&)>& read) {
  GunzipReader reader(data, maxSize);
  GunzipStreamBuf buffer(reader);
  std::istream in(&buffer);
  // The stream's own reads pass on what the reader throws instead of only setting badbit.
  in.exceptions(std::ios::badbit);
  read(in);
  // A corrupt or truncated end fails here even when the reader stopped before it.
  std::array<std::uint8_t, 4096> rest;
  while (reader.read(rest.data(), rest.size()) > 0) {
  }
}

}  // namespace zt::platform::codec
