#pragma once
// How this device describes itself: its kind and, when known, its model. Shared by the UI
// program and the workers' settings snapshot.

#include <optional>
#include <string>

#include "common/model/device_type.h"

namespace zt::common {

struct DeviceInfoResult {
  DeviceType deviceType = DeviceType::desktop;
  std::optional<std::string> deviceModel{};

  bool operator==(const DeviceInfoResult&) const = default;

  // "DeviceInfoResult(deviceType: desktop, deviceModel: Linux)", "null" for no model.
  std::string toString() const;
};

}  // namespace zt::common
