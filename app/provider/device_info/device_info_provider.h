#pragma once
// How this device describes itself. deviceRawInfoProvider is what the platform reports (start-up
// sets it from getDeviceInfo()); deviceInfoProvider is what the user's settings make of it, and
// tells the workers whenever that changes.

#include <optional>
#include <string>

#include "app/model/settings/device_info_result.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_provider.h"
#include "platform/state/container.h"

namespace zt::app {

// This platform's own kind and model: a desktop named after the platform.
DeviceInfoResult getDeviceInfo();

inline const platform::state::FixedProvider<DeviceInfoResult> deviceRawInfoProvider{
    "deviceRawInfoProvider not initialized"};

// Each field on its own: the setting where it is set, else the raw value.
DeviceInfoResult resolveDeviceInfo(const std::optional<common::DeviceType>& typeSetting,
                                   const std::optional<std::string>& modelSetting,
                                   const DeviceInfoResult& raw);

DeviceInfoResult computeDeviceInfo(platform::state::ViewRef& ref);
// Dispatches IsolateSyncDeviceInfoAction with the new value; a failure goes to the container's
// error handler.
void syncDeviceInfoWithWorkers(platform::state::Ref& ref, const DeviceInfoResult& next);

// Watches only the device type and model of the settings, so other settings changes neither
// rebuild it nor reach the workers.
inline const platform::state::ViewProvider<DeviceInfoResult> deviceInfoProvider{
    computeDeviceInfo, [](platform::state::Ref& ref, const DeviceInfoResult&,
                          const DeviceInfoResult& next) { syncDeviceInfoWithWorkers(ref, next); }};

}  // namespace zt::app
