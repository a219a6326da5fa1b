#pragma once

#include <optional>
#include <string>

#include "common/model/device.h"
#include "common/model/device_type.h"
#include "common/model/protocol_type.h"
#include "platform/json/codec.h"

namespace zt::common {

// The sender's description inside a transfer request: RegisterDto with an optional fingerprint.
struct InfoRegisterDto {
  std::string alias{};
  std::optional<std::string> version{};
  std::optional<std::string> deviceModel{};
  std::optional<DeviceType> deviceType{};
  std::optional<std::string> fingerprint{};
  std::optional<int> port{};
  std::optional<ProtocolType> protocol{};
  std::optional<bool> download{};

  bool operator==(const InfoRegisterDto&) const = default;
};
ZT_JSON_RECORD(InfoRegisterDto,
               (alias, version, deviceModel, deviceType, fingerprint, port, protocol, download))

// The sender at `ip` of a transfer request, without discovery methods; a missing fingerprint
// becomes the empty text.
Device toDevice(const InfoRegisterDto& dto, std::string ip, int ownPort, bool ownHttps);

}  // namespace zt::common
