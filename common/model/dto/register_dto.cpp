#include "common/model/dto/register_dto.h"

#include "common/model/protocol_version.h"

namespace zt::common {

Device toDevice(const RegisterDto& dto, std::string ip, int ownPort, bool ownHttps,
                DiscoveryMethod discovery) {
  return Device{
      .signalingId = std::nullopt,
      .ip = std::move(ip),
      .version = dto.version.value_or(std::string(kProtocolVersion)),
      .port = dto.port.value_or(ownPort),
      .https = speaksHttps(dto.protocol, ownHttps),
      .fingerprint = dto.fingerprint,
      .alias = dto.alias,
      .avatarBase64 = std::nullopt,
      .avatarHash = std::nullopt,
      .deviceModel = dto.deviceModel,
      .deviceType = dto.deviceType.value_or(DeviceType::desktop),
      .download = dto.download.value_or(false),
      .discoveryMethods = {std::move(discovery)},
  };
}

}  // namespace zt::common
