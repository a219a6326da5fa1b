#include "platform/crypto/uuid.h"

#include "platform/codec/hex.h"
#include "platform/crypto/random.h"

namespace zt::platform::crypto {

std::string generateUuidV4() {
  Bytes bytes = randomBytes(16);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = codec::toHexLower(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace zt::platform::crypto
