/*
 * Reads the capability names out of a device's version text and tests whether a given one is among
 * them. The test compares exact, case-sensitive wire names, so each spelling in wireName must
 * match what peers send.
 */
#include "app/model/nearby/device_capability.h"

#include <algorithm>

namespace zt::app {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view wireName(DeviceCapability capability) {
  switch (capability) {
    case DeviceCapability::groupChatV1:
      return "group_chat_v1";
    case DeviceCapability::groupFileTransferV1:
      return "group_file_transfer_v1";
    case DeviceCapability::groupCallV1:
      return "group_call_v1";
    case DeviceCapability::groupCallScreenShareV1:
      return "group_call_screen_share_v1";
  }
  // Reached only by a value outside the enum. The parser drops empty names, so this result matches
  // no capability.
  return {};
}

std::string toString(DeviceCapability capability) {
  switch (capability) {
    case DeviceCapability::groupChatV1:
      return "DeviceCapability.groupChatV1";
    case DeviceCapability::groupFileTransferV1:
      return "DeviceCapability.groupFileTransferV1";
    case DeviceCapability::groupCallV1:
      return "DeviceCapability.groupCallV1";
    case DeviceCapability::groupCallScreenShareV1:
      return "DeviceCapability.groupCallScreenShareV1";
  }
  return {};
}

// For "2.1+a; b,,a" the pieces are "a", "b", an empty one and "a" again, which gives a and b. The
// names are copied into strings, so the result does not depend on the version text staying alive.
std::vector<std::string> parseProtocolCapabilityNames(std::string_view version) {
  std::vector<std::string> names;
  const auto plus = version.find('+');
  // No plus sign, or nothing after it, means no capabilities.
  if (plus == std::string_view::npos || plus + 1 >= version.size()) return names;
  std::string_view rest = trim(version.substr(plus + 1));
  while (!rest.empty()) {
    const auto cut = rest.find_first_of(";,");
    // Without a further separator cut is npos, and substr then takes all that is left as the last
    // piece.
    const std::string_view piece = trim(rest.substr(0, cut));
    if (!piece.empty() && std::find(names.begin(), names.end(), piece) == names.end()) {
      names.emplace_back(piece);
    }
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  return names;
}

bool supportsDeviceCapability(const common::Device& device, DeviceCapability capability) {
  const std::vector<std::string> names = parseProtocolCapabilityNames(device.version);
  return std::find(names.begin(), names.end(), wireName(capability)) != names.end();
}

}  // namespace zt::app
