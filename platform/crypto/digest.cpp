/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL and compares tags in constant time. The
 * one-shot functions finish in a single call, while HmacSha256 keeps an OpenSSL context between
 * calls: the constructor keys it, update adds data and finish takes the tag once.
 */
#include "platform/crypto/digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>
#include <utility>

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

// Members are destroyed in reverse order, so the context goes before the algorithm it was made
// from.
struct HmacSha256::Context {
  detail::Owned<EVP_MAC, EVP_MAC_free> mac;
  detail::Owned<EVP_MAC_CTX, EVP_MAC_CTX_free> context;
  bool finished = false;
};

HmacSha256::HmacSha256(ByteView key) : _context(std::make_unique<Context>()) {
  _context->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (_context->mac) _context->context.reset(EVP_MAC_CTX_new(_context->mac.get()));
  // OpenSSL's parameter takes a non-const char pointer, hence the local array; length 0 makes it
  // measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                               OSSL_PARAM_construct_end()};
  // A failed fetch leaves the context null too, so this one test covers both steps.
  if (!_context->context ||
      EVP_MAC_init(_context->context.get(), detail::dataOrEmpty(key), key.size(), params) != 1) {
    detail::throwOpenSslError("HMAC-SHA256 init failed");
  }
}

HmacSha256::~HmacSha256() = default;
// A moved-from object has no context: it may only be destroyed or assigned to, as update and
// finish would dereference null.
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::update(ByteView data) {
  if (_context->finished) throw std::logic_error("HMAC-SHA256: update after finish");
  if (!data.empty() && EVP_MAC_update(_context->context.get(), data.data(), data.size()) != 1) {
    detail::throwOpenSslError("HMAC-SHA256 update failed");
  }
}

Bytes HmacSha256::finish() {
  // Set before the final step, so the object is spent even if that step fails.
  if (std::exchange(_context->finished, true))
    throw std::logic_error("HMAC-SHA256: finished twice");
  Bytes out(kSha256Size);
  std::size_t size = 0;
  if (EVP_MAC_final(_context->context.get(), out.data(), &size, out.size()) != 1 ||
      size != kSha256Size) {
    detail::throwOpenSslError("HMAC-SHA256 failed");
  }
  return out;
}

bool constantTimeEquals(ByteView a, ByteView b) {
  // CRYPTO_memcmp needs equal lengths. Returning early reveals only that the lengths differ,
  // nothing about the content.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zt::platform::crypto
