#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Every text that
// arrives from outside (request bodies, arguments, file bytes sent as a message) is checked
// with this one rule.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/codec/bytes.h"

namespace zt::platform {

// Index of the first byte of an invalid sequence; nothing when the whole text is valid.
// Inline: the native core's codec header, which links nothing, uses it too.
inline std::optional<std::size_t> utf8ErrorPosition(std::string_view text) {
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return i;
    }
    if (i + extra >= text.size()) return i;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return i;
    }
    i += extra + 1;
  }
  return std::nullopt;
}

inline bool isValidUtf8(std::string_view text) {
  return !utf8ErrorPosition(text);
}

inline bool isValidUtf8(ByteView bytes) {
  return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zt::platform
