#pragma once
// PBKDF2 (RFC 8018) with HMAC-SHA256 as the pseudo-random function.

#include <cstddef>
#include <cstdint>

#include "platform/codec/bytes.h"

namespace zt::platform::crypto {

// `length` bytes of key material. Iteration counts below 1, or beyond what OpenSSL takes
// (INT_MAX), throw std::invalid_argument: counts come from files and must not be trusted.
// Empty passwords and salts are allowed.
Bytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::int64_t iterations,
                       std::size_t length);

}  // namespace zt::platform::crypto
