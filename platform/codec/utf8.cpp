/*
 * Checks UTF-8 by decoding each sequence to its code point and then testing that value, since the
 * bit patterns alone would let overlong forms and surrogates through.
 */
#include "platform/codec/utf8.h"

#include <cstdint>

namespace zt::platform {

bool isValidUtf8(std::string_view text) {
  // Smallest code point for each count of continuation bytes. C0 80 decodes to 0, below the 0x80
  // of index 1, so it is overlong.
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
      return false;
    }
    // The last byte sits at i + extra, so reaching size() means the sequence is cut short.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace zt::platform
