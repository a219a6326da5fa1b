#pragma once
// Internal helpers of this folder for calling OpenSSL: owning pointers and error reporting.
// Not for use outside platform/crypto.

#include <openssl/err.h>

#include <memory>
#include <string>

#include "platform/codec/bytes.h"
#include "platform/crypto/crypto_error.h"

namespace zt::platform::crypto::detail {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;

// Drains OpenSSL's error queue of this thread into one text.
inline std::string takeOpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

[[noreturn]] inline void throwOpenSslError(const std::string& what) {
  const std::string errors = takeOpenSslErrors();
  throw CryptoError(errors.empty() ? what : what + ": " + errors);
}

// OpenSSL may reject a null pointer even with a zero length; empty views can carry one.
inline const unsigned char* dataOrEmpty(ByteView bytes) {
  static const unsigned char kEmpty = 0;
  return bytes.empty() ? &kEmpty : bytes.data();
}

}  // namespace zt::platform::crypto::detail
