/*
 * Turns bytes into hexadecimal text through a 16-character digit table that sets the letter case,
 * and reads such text back two characters at a time, throwing DecodeError at the first bad pair.
 */
#include "platform/codec/hex.h"

namespace zt::platform::codec {
namespace {

std::string encode(ByteView data, const char* digits) {
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) {
    // High nibble first: 0x3a gives '3' from 0x3a >> 4, then 'a' from index 10.
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string toHexLower(ByteView data) {
  return encode(data, "0123456789abcdef");
}

std::string toHexUpper(ByteView data) {
  return encode(data, "0123456789ABCDEF");
}

Bytes fromHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    throw DecodeError("Invalid hex: odd length " + std::to_string(text.size()));
  }
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]);
    const int low = digitValue(text[i + 1]);
    // Only the first bad character of a pair is named: for "1g" at i = 0 that is position 1.
    if (high < 0 || low < 0) {
      throw DecodeError("Invalid hex: character at position " +
                        std::to_string(high < 0 ? i : i + 1));
    }
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace zt::platform::codec
