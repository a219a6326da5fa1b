#pragma once
// One peer's avatar kept across restarts, keyed by the peer's fingerprint. Written with all
// four keys ("avatarHash" null when absent). Read leniently: a missing or null fingerprint or
// avatar reads as empty text, a missing hash as absent, a missing or null "updatedAt" as 0;
// a value of the wrong JSON type fails the read.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/codec.h"

namespace zt::app {

struct CachedPeerAvatar {
  std::string fingerprint{};
  std::string avatarBase64{};  // trimmed
  std::optional<std::string> avatarHash{};
  std::int64_t updatedAt = 0;  // milliseconds since the epoch, UTC

  // Both the fingerprint and the avatar are present; only such entries are kept.
  bool isValid() const { return !fingerprint.empty() && !avatarBase64.empty(); }

  bool operator==(const CachedPeerAvatar&) const = default;
};

}  // namespace zt::app

template <>
struct zt::platform::json::Codec<zt::app::CachedPeerAvatar> {
  static Json write(const zt::app::CachedPeerAvatar& avatar);
  // Throws MappingError.
  static zt::app::CachedPeerAvatar read(const Json& value);
  static std::string text(const zt::app::CachedPeerAvatar& avatar);
};
