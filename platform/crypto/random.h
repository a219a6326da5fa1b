#pragma once
// Bytes from OpenSSL's cryptographically secure generator.

#include <cstddef>

#include "platform/codec/bytes.h"

namespace zt::platform::crypto {

Bytes randomBytes(std::size_t count);

}  // namespace zt::platform::crypto
