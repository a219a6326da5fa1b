/*
 * Derives key bytes from a password with OpenSSL's PBKDF2, after checking that each count and
 * length fits the int parameters of that call.
 */
#include "platform/crypto/pbkdf2.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "platform/crypto/openssl_util.h"

namespace zt::platform::crypto {

Bytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::int64_t iterations,
                       std::size_t length) {
  // Checked while still 64 bits wide: cast to int first, a count of 4294967297 would typically
  // become 1 and pass.
  if (iterations < 1 || iterations > INT_MAX) {
    throw std::invalid_argument("PBKDF2 iteration count must be between 1 and " +
                                std::to_string(INT_MAX) + ", got " + std::to_string(iterations));
  }
  // The same narrowing applies to these sizes. An empty password or salt passes; a request for
  // zero output bytes does not.
  if (length == 0 || length > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX) {
    throw std::invalid_argument("PBKDF2 length out of range");
  }
  Bytes out(length);
  // PKCS5_PBKDF2_HMAC turns off the provider's minimum salt and count checks, which would
  // refuse the single iteration that local files use.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(detail::dataOrEmpty(password)),
                        static_cast<int>(password.size()), detail::dataOrEmpty(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1) {
    detail::throwOpenSslError("PBKDF2-HMAC-SHA256 failed");
  }
  return out;
}

}  // namespace zt::platform::crypto
