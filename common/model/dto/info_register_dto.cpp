/*
 * Turns a transfer sender's description into a Device; ownPort stands in for a missing port, while
 * a port of 0 is passed on.
 */
#include "common/model/dto/info_register_dto.h"

#include "common/model/dto/self_description.h"

namespace zt::common {

Device toDevice(const InfoRegisterDto& dto, std::string ip, int ownPort, bool ownHttps) {
  return deviceFromDescription(dto, std::move(ip), dto.port.value_or(ownPort),
                               speaksHttps(dto.protocol, ownHttps), dto.fingerprint.value_or(""),
                               {});
}

}  // namespace zt::common
