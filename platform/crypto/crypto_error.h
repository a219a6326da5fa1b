#pragma once
// Thrown when a crypto operation fails: bad padding, a malformed key or certificate, or an
// OpenSSL call that reports an error (its error queue is appended to the message).

#include <stdexcept>
#include <string>

namespace zt::platform::crypto {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zt::platform::crypto
