/*
 * Turns a received registration into a Device, settling port and protocol here and leaving the
 * remaining defaults to the conversion shared with other self-descriptions.
 */
#include "common/model/dto/register_dto.h"

#include "common/model/dto/self_description.h"

namespace zt::common {

Device toDevice(const RegisterDto& dto, std::string ip, int ownPort, bool ownHttps,
                DiscoveryMethod discovery) {
  return deviceFromDescription(dto, std::move(ip), dto.port.value_or(ownPort),
                               speaksHttps(dto.protocol, ownHttps), dto.fingerprint,
                               {std::move(discovery)});
}

}  // namespace zt::common
