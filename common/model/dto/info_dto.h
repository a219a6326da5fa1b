#pragma once

#include <optional>
#include <string>

#include "common/model/device.h"
#include "common/model/device_type.h"
#include "platform/json/codec.h"

namespace zt::common {

// A device's self-description: the answer of info and register, the `info` of a browser-share
// answer.
struct InfoDto {
  std::string alias{};
  std::optional<std::string> version{};
  std::optional<std::string> deviceModel{};
  std::optional<DeviceType> deviceType{};
  std::optional<std::string> fingerprint{};
  std::optional<bool> download{};

  bool operator==(const InfoDto&) const = default;
};
ZT_JSON_RECORD(InfoDto, (alias, version, deviceModel, deviceType, fingerprint, download))

// The device that answered on `ip`:`port` (a scan or an avatar refresh of a known address).
Device toDevice(const InfoDto& info, std::string ip, int port, bool https,
                DiscoveryMethod discovery);

}  // namespace zt::common
