/*
 * Builds the file name for a pasted picture: the first two bytes choose a type, and that type
 * becomes the extension after a local time stamp.
 */
#include "app/provider/pick/clipboard_image.h"

namespace zt::app {

std::string determineImageType(platform::ByteView bytes) {
  if (bytes.size() <= 1) return "png";
  const std::uint8_t first = bytes[0];
  const std::uint8_t second = bytes[1];
  if (first == 0xFF && second == 0xD8) return "jpeg";
  if (first == 0x89 && second == 0x50) return "png";
  if (first == 0x47 && second == 0x49) return "gif";
  if (first == 0x42 && second == 0x4D) return "bmp";
  return "png";
}

std::string twoDigitString(int value) {
  std::string text = std::to_string(value);
  return value >= 0 && value < 10 ? "0" + text : text;
}

std::string clipboardImageName(const std::tm& localTime, std::string_view type) {
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 become 2025 and 03.
  return "clipboard_" + std::to_string(localTime.tm_year + 1900) + "-" +
         twoDigitString(localTime.tm_mon + 1) + "-" + twoDigitString(localTime.tm_mday) + "_" +
         twoDigitString(localTime.tm_hour) + "-" + twoDigitString(localTime.tm_min) + "." +
         std::string(type);
}

}  // namespace zt::app
