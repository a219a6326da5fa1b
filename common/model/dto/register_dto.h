#pragma once

#include <optional>
#include <string>

#include "common/model/device.h"
#include "common/model/device_type.h"
#include "common/model/protocol_type.h"
#include "platform/json/codec.h"

namespace zt::common {

// The body of POST register: a device announcing itself to the sender of a multicast
// announcement. The fingerprint is required.
struct RegisterDto {
  std::string alias{};
  std::optional<std::string> version{};
  std::optional<std::string> deviceModel{};
  std::optional<DeviceType> deviceType{};
  std::string fingerprint{};
  std::optional<int> port{};
  std::optional<ProtocolType> protocol{};
  std::optional<bool> download{};

  bool operator==(const RegisterDto&) const = default;
};
ZT_JSON_RECORD(RegisterDto,
               (alias, version, deviceModel, deviceType, fingerprint, port, protocol, download))

// The registering device as the receiving server at `ip` sees it; a missing port or protocol
// falls back to the server's own.
Device toDevice(const RegisterDto& dto, std::string ip, int ownPort, bool ownHttps,
                DiscoveryMethod discovery);

}  // namespace zt::common
