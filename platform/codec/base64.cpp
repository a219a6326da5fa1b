/*
 * Converts between groups of three bytes and four symbols, for two alphabets that differ in their
 * last two symbols. The encoders share encodeInto, with alphabet and padding as parameters.
 * Decoding runs stripPadding first and decodeSymbols second; the order matters, because the lookup
 * tables hold no entry for "=" and decodeSymbols refuses it. Malformed input throws through
 * fail(), so no partial result is returned.
 */
#include "platform/codec/base64.h"

#include <array>
#include <cstdint>

namespace zt::platform::codec {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::int8_t kNotInAlphabet = -1;

using DecodeTable = std::array<std::int8_t, 256>;

// The fill is needed because 0 is the value of "A": in a zeroed table foreign characters would
// decode as "A". The index is unsigned because char may be signed.
constexpr DecodeTable makeDecodeTable(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = makeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kUrlTable = makeDecodeTable(kUrlAlphabet);

void encodeInto(std::string& out, ByteView data, std::string_view alphabet, bool pad) {
  // Four symbols for each started group of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // "Man" is 0x4d616e, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(group >> 18) & 0x3f];
    out += alphabet[(group >> 12) & 0x3f];
    out += alphabet[(group >> 6) & 0x3f];
    out += alphabet[group & 0x3f];
  }
  const std::size_t rest = data.size() - i;
  // One byte fills 8 of the 12 bits of two symbols; the low four are zero, as decodeSymbols
  // demands.
  if (rest == 1) {
    const std::uint32_t group = data[i] << 16;
    out += alphabet[(group >> 18) & 0x3f];
    out += alphabet[(group >> 12) & 0x3f];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8);
    out += alphabet[(group >> 18) & 0x3f];
    out += alphabet[(group >> 12) & 0x3f];
    out += alphabet[(group >> 6) & 0x3f];
    if (pad) out += '=';
  }
}

std::string encode(ByteView data, std::string_view alphabet, bool pad) {
  std::string out;
  encodeInto(out, data, alphabet, pad);
  return out;
}

[[noreturn]] void fail(const std::string& what) {
  throw DecodeError("Invalid Base64: " + what);
}

// Decodes the symbols of `text` (padding already removed by the caller).
Bytes decodeSymbols(std::string_view text, const DecodeTable& table) {
  // A lone last symbol carries six bits, too few for a byte; two or three left over give one or
  // two bytes.
  if (text.size() % 4 == 1) fail("length " + std::to_string(text.size()));
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t value = table[static_cast<unsigned char>(text[i])];
    if (value == kNotInAlphabet) {
      fail(text[i] == '=' ? "padding before the end at position " + std::to_string(i)
                          : "character at position " + std::to_string(i));
    }
    // Older bits may shift out at the top; only the low `bits` bits still count, at most 12 here.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // For "Zg" the values 25 and 32 make 1632; shifted right by 4 that is 0x66, and the four bits
    // left are zero. "Zh" leaves a 1 and is refused.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
    }
  }
  // Leftover bits of the last symbol must be zero, so that every byte string has one text.
  if ((buffer & ((1u << bits) - 1)) != 0) fail("non-zero bits after the last byte");
  return out;
}

// Takes off at most two "="; a third stays in the body, where decodeSymbols refuses it. Text
// without padding passes unchanged.
std::string_view stripPadding(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::string_view body = text.substr(0, text.size() - padding);
  // Padding completes the last group of four exactly: "Zg==", "Zm8=", never "Zg=" or "Zm9v=".
  if (padding > 0 && body.size() % 4 + padding != 4) fail("padding");
  return body;
}

}  // namespace

std::string base64Encode(ByteView data) {
  return encode(data, kStandardAlphabet, true);
}

void appendBase64(std::string& out, ByteView data) {
  encodeInto(out, data, kStandardAlphabet, true);
}

Bytes base64Decode(std::string_view text) {
  // This check is what makes padding mandatory: "Zg" fails here, while base64UrlDecode accepts it.
  // Empty text gives empty bytes.
  if (text.size() % 4 != 0) fail("length " + std::to_string(text.size()));
  return decodeSymbols(stripPadding(text), kStandardTable);
}

std::string base64UrlEncode(ByteView data, Base64Padding padding) {
  return encode(data, kUrlAlphabet, padding == Base64Padding::keep);
}

Bytes base64UrlDecode(std::string_view text) {
  return decodeSymbols(stripPadding(text), kUrlTable);
}

}  // namespace zt::platform::codec
