/*
 * Builds the one-line text form of a device description, taking the kind's name from the enum's
 * JSON names.
 */
#include "common/model/device_info_result.h"

#include "platform/json/mapper.h"

namespace zt::common {

std::string DeviceInfoResult::toString() const {
  return "DeviceInfoResult(deviceType: " + std::string(platform::json::enumName(deviceType)) +
         ", deviceModel: " + deviceModel.value_or("null") + ")";
}

}  // namespace zt::common
