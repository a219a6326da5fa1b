/*
 * Draws bytes from OpenSSL's generator and writes them as version 4 UUID text, either with one
 * draw per id or from a block that serves 64 ids. Both ways share the same formatting, and a
 * failed draw throws before an id is made. The block source keeps its position without a lock, so
 * threads must not share one unguarded.
 */
#include "platform/crypto/uuid.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/crypto/openssl_util.h"

namespace zt::platform::crypto {

namespace {

// The text form of 16 random bytes, with the version and variant bits set.
std::string uuidOf(const std::uint8_t* random) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint8_t byte = random[i];
    if (i == 6) byte = static_cast<std::uint8_t>((byte & 0x0f) | 0x40);  // version 4
    if (i == 8) byte = static_cast<std::uint8_t>((byte & 0x3f) | 0x80);  // RFC 4122 variant
    // The text starts out as all dashes, so the index only steps over them: byte 4 goes to
    // positions 9 and 10, past the dash at 8.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;                      // past a dash
    text[at++] = kHex[byte >> 4];
    text[at++] = kHex[byte & 0x0f];
  }
  return text;
}

void draw(std::uint8_t* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) detail::throwOpenSslError("RAND_bytes failed");
}

}  // namespace

std::string generateUuidV4() {
  std::array<std::uint8_t, 16> random{};
  draw(random.data(), random.size());
  return uuidOf(random.data());
}

UuidSource::~UuidSource() {
  OPENSSL_cleanse(_block.data(), _block.size());
}

std::string UuidSource::next() {
  // _at starts at the block's end, so the first call draws. If draw() throws, _at stays there and
  // the next call draws again.
  if (_at == _block.size()) {
    draw(_block.data(), _block.size());
    _at = 0;
  }
  const std::uint8_t* random = _block.data() + _at;
  _at += 16;
  return uuidOf(random);
}

}  // namespace zt::platform::crypto
