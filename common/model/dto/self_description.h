#pragma once
// The rules every conversion of a received self-description into a Device shares: the
// program's own version when the record gave none, desktop and no download by default, no
// signaling id or avatar (callers add the avatar keys afterwards).

#include <set>
#include <string>
#include <utility>

#include "common/model/device.h"
#include "common/model/protocol_version.h"

namespace zt::common {

template <class Description>
Device deviceFromDescription(const Description& dto, std::string ip, int port, bool https,
                             std::string fingerprint, std::set<DiscoveryMethod> discoveryMethods) {
  return Device{
      .signalingId = std::nullopt,
      .ip = std::move(ip),
      .version = dto.version.value_or(std::string(kProtocolVersion)),
      .port = port,
      .https = https,
      .fingerprint = std::move(fingerprint),
      .alias = dto.alias,
      .avatarBase64 = std::nullopt,
      .avatarHash = std::nullopt,
      .deviceModel = dto.deviceModel,
      .deviceType = dto.deviceType.value_or(DeviceType::desktop),
      .download = dto.download.value_or(false),
      .discoveryMethods = std::move(discoveryMethods),
  };
}

}  // namespace zt::common
