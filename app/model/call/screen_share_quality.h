#pragma once
// The quality a user picks for a screen share. The order matters: the one-to-one numbers are
// chosen by position.

#include <string>
#include <string_view>

#include "platform/json/codec.h"

namespace zt::app {

enum class ScreenShareQuality { smooth, clear, ultra };
ZT_JSON_ENUM(ScreenShareQuality, smooth, clear, ultra)
ZT_JSON_ENUM_DEFAULT(ScreenShareQuality, clear)

inline constexpr ScreenShareQuality kDefaultScreenShareQuality = ScreenShareQuality::clear;

// "smooth", "clear", "ultra": the JSON and stored form.
std::string_view screenShareQualityName(ScreenShareQuality quality);
// A name that matches no value reads as `clear`.
ScreenShareQuality screenShareQualityFromName(std::string_view name);
// "ScreenShareQuality.clear": the log form.
std::string screenShareQualityText(ScreenShareQuality quality);

}  // namespace zt::app
