/*
 * Converts the screen share quality to and from text through the enum's JSON mapping, so stored
 * names and JSON names cannot drift apart.
 */
#include "app/model/call/screen_share_quality.h"

#include "platform/json/mapper.h"

namespace zt::app {

std::string_view screenShareQualityName(ScreenShareQuality quality) {
  return platform::json::enumName(quality);
}

// Unknown names rely on the enum's declared JSON default.
ScreenShareQuality screenShareQualityFromName(std::string_view name) {
  return platform::json::fromJson<ScreenShareQuality>(platform::json::Json(name));
}

std::string screenShareQualityText(ScreenShareQuality quality) {
  return "ScreenShareQuality." + std::string(screenShareQualityName(quality));
}

}  // namespace zt::app
