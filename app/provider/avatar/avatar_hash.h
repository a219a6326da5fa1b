#pragma once
// Avatar texts and their hash. An avatar is the picture's Base64 text, compared and stored
// trimmed; blank text is no avatar. Its hash, which peers advertise instead of the picture, is
// the first 16 lower-case hex digits of the SHA-256 of the trimmed text itself.

#include <cstddef>
#include <optional>
#include <string>

#include "common/model/device.h"

namespace zt::app {

inline constexpr std::size_t kAvatarHashLength = 16;

// The trimmed text; absent for absent or blank text.
std::optional<std::string> normalizeAvatarBase64(const std::optional<std::string>& text);

std::optional<std::string> computeAvatarHash(const std::optional<std::string>& text);

// The device advertises a (trimmed, non-empty) hash other than that of the picture it carries.
bool needsAvatarFetch(const common::Device& device);

}  // namespace zt::app
