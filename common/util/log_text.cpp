/*
 * Makes control characters visible in log text as escapes and copies other bytes unchanged. A
 * first pass looks for anything to escape, so ordinary text is appended in one go; only otherwise
 * is it rebuilt byte by byte.
 */
#include "common/util/log_text.h"

#include <cstdio>

namespace zt::common {

namespace {

// The code point of a C1 control (U+0080..U+009F) or bidirectional control at `at`, with its
// length in bytes; 0 when the bytes there are something else.
std::pair<unsigned, std::size_t> controlAt(std::string_view text, std::size_t at) {
  // Reads past the end give 0, which matches no range below, so a sequence cut off at the end is
  // not taken for a control.
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  // The second byte equals the code point here: C2 85 is U+0085.
  if (lead == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return {byte(1), 2};
  if (lead == 0xD8 && byte(1) == 0x9C) return {0x061C, 2};
  if (lead == 0xE2 && byte(1) == 0x80) {
    const unsigned last = byte(2);
    if (last == 0x8E || last == 0x8F || (last >= 0xAA && last <= 0xAE)) {
      // E2 80 AE gives 0x2000 + 0x2E, which is U+202E.
      return {0x2000 + (last - 0x80), 3};
    }
  }
  if (lead == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) {
    return {0x2040 + (byte(2) - 0x80), 3};
  }
  return {0, 0};
}

bool needsEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || controlAt(text, i).second != 0) return true;
  }
  return false;
}

}  // namespace

std::string escapeLogText(std::string_view text) {
  std::string out;
  appendEscapedLogText(out, text);
  return out;
}

void appendEscapedLogText(std::string& out, std::string_view text) {
  if (!needsEscape(text)) {
    out += text;
    return;
  }
  out.reserve(out.size() + text.size() + 16);
  char buffer[8];
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else if (const auto [code, length] = controlAt(text, i); length != 0) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
      out += buffer;
      // Steps over the whole sequence; the continue skips the ++i below.
      i += length;
      continue;
    } else {
      out += text[i];
    }
    ++i;
  }
}

}  // namespace zt::common
