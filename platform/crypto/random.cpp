/*
 * Fills a buffer from OpenSSL's random generator, in chunks because RAND_bytes takes an int count;
 * a failed chunk throws, so no partly filled buffer is returned.
 */
#include "platform/crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/crypto/openssl_util.h"

namespace zt::platform::crypto {

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  std::size_t done = 0;
  while (done < count) {
    const int n = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
    if (RAND_bytes(out.data() + done, n) != 1) detail::throwOpenSslError("RAND_bytes failed");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace zt::platform::crypto
