#include "common/model/dto/info_dto.h"

#include "common/model/protocol_version.h"

namespace zt::common {

Device toDevice(const InfoDto& info, std::string ip, int port, bool https,
                DiscoveryMethod discovery) {
  return Device{
      .signalingId = std::nullopt,
      .ip = std::move(ip),
      .version = info.version.value_or(std::string(kProtocolVersion)),
      .port = port,
      .https = https,
      .fingerprint = info.fingerprint.value_or(""),
      .alias = info.alias,
      .avatarBase64 = std::nullopt,
      .avatarHash = std::nullopt,
      .deviceModel = info.deviceModel,
      .deviceType = info.deviceType.value_or(DeviceType::desktop),
      .download = info.download.value_or(false),
      .discoveryMethods = {std::move(discovery)},
  };
}

}  // namespace zt::common
