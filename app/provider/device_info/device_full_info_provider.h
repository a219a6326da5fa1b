#pragma once
// This device as peers see it, rebuilt whenever one of the values it is made of changes.

#include <optional>
#include <string>
#include <vector>

#include "app/model/settings/device_info_result.h"
#include "app/provider/device_info/device_full_info_inputs.h"
#include "common/model/device.h"
#include "platform/state/container.h"

namespace zt::app {

struct DeviceFullInfoInputs {
  std::vector<std::string> localIps{};
  std::optional<ServerStateInput> server{};  // absent while the server is stopped
  DeviceInfoResult deviceInfo{};
  std::string aliasSetting{};
  std::optional<std::string> profileAvatar{};
  std::string fingerprint{};  // the certificate hash of the device identity
};

// Address "-" without one, port -1 and HTTPS while the server is stopped; the server's alias,
// avatar and hash where it has them, else the alias setting, the profile avatar and its hash;
// no signaling id and no discovery methods.
common::Device buildDeviceFullInfo(const DeviceFullInfoInputs& inputs);

// Watches the local addresses, the server, the device information, the alias setting and the
// profile avatar; reads the fingerprint at each rebuild.
common::Device computeDeviceFullInfo(platform::state::ViewRef& ref);

inline const platform::state::ViewProvider<common::Device> deviceFullInfoProvider{
    computeDeviceFullInfo};

}  // namespace zt::app
