/*
 * Packs a session description into text fit for signaling and unpacks it again: zlib deflate then
 * base64url one way, the reverse the other. Both directions turn library failures into CoreError
 * and release the zlib state on the paths that follow a successful init. Unpacking works in pieces
 * so that its size limit applies while the output grows, and it checks the result for UTF-8 before
 * returning it.
 */
#include "core/src/webrtc/sdp_compression.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/src/crypto/core_error.h"
#include "core/src/crypto/token.h"
#include "platform/codec/base64.h"
#include "platform/codec/utf8.h"

namespace zt::core {
namespace {

constexpr int kCompressionLevel = 9;
constexpr int kZlibWindowBits = 15;  // zlib wrapper, 32 KiB window
constexpr std::size_t kChunk = 16 * 1024;

// zlib leaves msg null for some errors; then the code stands in, as in "zlib error -5".
std::string zlibMessage(const z_stream& stream, int code) {
  return stream.msg ? stream.msg : "zlib error " + std::to_string(code);
}

}  // namespace

std::string compressSdp(std::string_view sdp) {
  // Zeroed allocator fields make zlib use its default memory functions.
  z_stream stream{};
  if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, kZlibWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw CoreError("Failed to compress SDP: " + zlibMessage(stream, Z_STREAM_ERROR));
  }
  // deflateBound gives the worst-case size for this stream, so one deflate call with Z_FINISH can
  // complete and no output loop is needed.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(sdp.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sdp.data()));
  stream.avail_in = static_cast<uInt>(sdp.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&stream, Z_FINISH);
  if (code != Z_STREAM_END) {
    // The text is built before deflateEnd releases the stream.
    const std::string message = zlibMessage(stream, code);
    deflateEnd(&stream);
    throw CoreError("Failed to finish compression of SDP: " + message);
  }
  // Cuts the worst-case buffer down to the bytes really written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return platform::codec::base64UrlEncode(out, platform::codec::Base64Padding::omit);
}

std::string decompressSdp(std::string_view compressed) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = decodeBase64url(compressed);
  } catch (const std::exception& e) {
    throw CoreError(std::string("Base64 decode of SDP failed: ") + e.what());
  }
  std::string sdp;
  if (bytes.empty()) return sdp;

  z_stream stream{};
  if (inflateInit2(&stream, kZlibWindowBits) != Z_OK) {
    throw CoreError("Failed to decompress SDP: corrupt deflate stream");
  }
  stream.next_in = bytes.data();
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::array<char, kChunk> chunk;
  int code = Z_OK;
  // Each turn yields at most 16 KiB: a text of 40000 bytes arrives as 16384, 16384 and 7232.
  while (code == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    code = inflate(&stream, Z_NO_FLUSH);
    sdp.append(chunk.data(), chunk.size() - stream.avail_out);
    // Checked after each piece, so the text never exceeds the limit by more than one piece.
    // Exactly 262144 bytes still pass.
    if (sdp.size() > kMaxDecompressedSdpBytes) {
      inflateEnd(&stream);
      throw CoreError("Failed to decompress SDP: description larger than " +
                      std::to_string(kMaxDecompressedSdpBytes) + " bytes");
    }
    // Input used up before the stream's end: keep what was inflated, unchecked.
    if (code == Z_BUF_ERROR && stream.avail_in == 0) code = Z_STREAM_END;
    // Space left in the output means zlib has nothing more to give. With the output full, another
    // turn is needed, since data may still be pending inside the stream.
    if (code == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) code = Z_STREAM_END;
  }
  inflateEnd(&stream);
  if (code != Z_STREAM_END) throw CoreError("Failed to decompress SDP: corrupt deflate stream");
  if (!platform::isValidUtf8(sdp)) {
    throw CoreError("Failed to decompress SDP: stream did not contain valid UTF-8");
  }
  return sdp;
}

}  // namespace zt::core
