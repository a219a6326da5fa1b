#pragma once
// The capabilities a peer lists after the "+" of its protocol version ("2.1+group_chat_v1,...").
// Groups and calls check them before they use a feature with that peer.

#include <string>
#include <string_view>
#include <vector>

#include "common/model/device.h"

namespace zt::app {

enum class DeviceCapability {
  groupChatV1,
  groupFileTransferV1,
  groupCallV1,
  groupCallScreenShareV1,
};

// "group_chat_v1", ...
std::string_view wireName(DeviceCapability capability);
// "DeviceCapability.groupChatV1", ...
std::string toString(DeviceCapability capability);

// The trimmed, non-empty names after the first "+", split on ";" and ",", each once, in the
// order of their first occurrence.
std::vector<std::string> parseProtocolCapabilityNames(std::string_view version);

bool supportsDeviceCapability(const common::Device& device, DeviceCapability capability);

}  // namespace zt::app
