#pragma once
// A session description travels between peers as unpadded base64url of one zlib stream
// (level 9) of its UTF-8 text, nothing added.

#include <cstddef>
#include <string>
#include <string_view>

namespace zt::core {

// A peer's description arrives through the signaling server; inflating it stops here so that a
// small compressed text cannot claim unbounded memory.
constexpr std::size_t kMaxDecompressedSdpBytes = 256 * 1024;

std::string compressSdp(std::string_view sdp);
// Throws CoreError: "Base64 decode of SDP failed: ..." or "Failed to decompress SDP: ...".
// Input that ends inside the stream yields what was inflated so far.
std::string decompressSdp(std::string_view compressed);

}  // namespace zt::core
