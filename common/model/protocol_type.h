#pragma once

#include <optional>

#include "platform/json/codec.h"

namespace zt::common {

// Whether a server speaks plain HTTP or HTTPS; only the exact text "http" reads as http.
enum class ProtocolType { http, https };
ZT_JSON_ENUM(ProtocolType, http, https)
ZT_JSON_ENUM_DEFAULT(ProtocolType, https)

// Whether a peer that named `protocol` speaks HTTPS; `fallback` when it named none.
inline bool speaksHttps(std::optional<ProtocolType> protocol, bool fallback) {
  return protocol ? *protocol == ProtocolType::https : fallback;
}

}  // namespace zt::common
