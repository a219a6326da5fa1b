#pragma once
// The avatar keys that self-descriptions carry beside their record's own keys.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/codec.h"

namespace zt::common {

inline constexpr std::string_view kAvatarHashKey = "avatarHash";
inline constexpr std::string_view kAvatarBase64Key = "avatarBase64";

struct AvatarKeys {
  std::optional<std::string> avatarHash{};
  std::optional<std::string> avatarBase64{};

  bool operator==(const AvatarKeys&) const = default;
};

// Appends the present keys after the record's keys of `message` (a JSON object).
void writeAvatarKeys(platform::json::Json& message, const AvatarKeys& keys);

// Takes the keys from the raw message; null or missing reads as absent. Any other non-text value
// makes the whole message unreadable: throws platform::json::MappingError; a key over its peer
// cap throws PeerInputError.
AvatarKeys readAvatarKeys(const platform::json::Json& message);

}  // namespace zt::common
