/*
 * Turns an info answer into a Device with one discovery method; address, port and scheme come from
 * the caller, since InfoDto carries none.
 */
#include "common/model/dto/info_dto.h"

#include "common/model/dto/self_description.h"

namespace zt::common {

Device toDevice(const InfoDto& info, std::string ip, int port, bool https,
                DiscoveryMethod discovery) {
  return deviceFromDescription(info, std::move(ip), port, https, info.fingerprint.value_or(""),
                               {std::move(discovery)});
}

}  // namespace zt::common
