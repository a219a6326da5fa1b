#include "platform/crypto/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/codec/hex.h"
#include "platform/crypto/openssl_util.h"

namespace zt::platform::crypto {

Bytes sha256(ByteView data) {
  Bytes out(kSha256Size);
  unsigned int size = 0;
  if (EVP_Digest(detail::dataOrEmpty(data), data.size(), out.data(), &size, EVP_sha256(),
                 nullptr) != 1 ||
      size != kSha256Size) {
    detail::throwOpenSslError("SHA-256 failed");
  }
  return out;
}

std::string sha256HexLower(ByteView data) {
  return codec::toHexLower(sha256(data));
}

std::string sha256HexUpper(ByteView data) {
  return codec::toHexUpper(sha256(data));
}

Bytes hmacSha256(ByteView key, ByteView data) {
  Bytes out(kSha256Size);
  std::size_t size = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, detail::dataOrEmpty(key), key.size(),
                detail::dataOrEmpty(data), data.size(), out.data(), out.size(), &size) == nullptr ||
      size != kSha256Size) {
    detail::throwOpenSslError("HMAC-SHA256 failed");
  }
  return out;
}

bool constantTimeEquals(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zt::platform::crypto
