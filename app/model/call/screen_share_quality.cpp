#include "app/model/call/screen_share_quality.h"

namespace zt::app {

std::string_view screenShareQualityName(ScreenShareQuality quality) {
  switch (quality) {
    case ScreenShareQuality::smooth:
      return "smooth";
    case ScreenShareQuality::ultra:
      return "ultra";
    case ScreenShareQuality::clear:
      break;
  }
  return "clear";
}

ScreenShareQuality screenShareQualityFromName(std::string_view name) {
  if (name == "smooth") return ScreenShareQuality::smooth;
  if (name == "ultra") return ScreenShareQuality::ultra;
  return ScreenShareQuality::clear;
}

std::string screenShareQualityText(ScreenShareQuality quality) {
  return "ScreenShareQuality." + std::string(screenShareQualityName(quality));
}

}  // namespace zt::app
