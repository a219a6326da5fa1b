#pragma once
// How this device describes itself: its kind and, when known, its model.

#include <optional>
#include <string>

#include "common/model/device_type.h"

namespace zt::app {

struct DeviceInfoResult {
  common::DeviceType deviceType = common::DeviceType::desktop;
  std::optional<std::string> deviceModel{};

  bool operator==(const DeviceInfoResult&) const = default;

  // "DeviceInfoResult(deviceType: desktop, deviceModel: Linux)", "null" for no model.
  std::string toString() const;
};

}  // namespace zt::app
