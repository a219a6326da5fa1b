#pragma once
// Byte buffers shared by the codecs and the crypto primitives, and the views that let text
// (UTF-8 held in std::string) be passed where bytes are expected without a copy.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, viewed in place; valid as long as the text is.
inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes bytesOf(std::string_view text) {
  const ByteView view = asBytes(text);
  return {view.begin(), view.end()};
}

// The bytes as a text viewed in place (no UTF-8 check); valid as long as the bytes are.
inline std::string_view asText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes as a text, unchanged (no UTF-8 check).
inline std::string textOf(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zt::platform
