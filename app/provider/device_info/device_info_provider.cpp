/*
 * Lays the user's two overrides over the raw platform description and passes each changed result
 * on to the workers.
 */
#include "app/provider/device_info/device_info_provider.h"

#include <exception>
#include <utility>

#include "app/util/default_alias.h"
#include "common/src/isolate/isolate_controller.h"

namespace zt::app {

DeviceInfoResult getDeviceInfo() {
  return DeviceInfoResult{common::DeviceType::desktop, std::string(kPlatformDeviceModel)};
}

// With no type set and the model set to "X", a raw desktop becomes a desktop named "X". A model
// that is set but empty still replaces the raw one.
DeviceInfoResult resolveDeviceInfo(const std::optional<common::DeviceType>& typeSetting,
                                   const std::optional<std::string>& modelSetting,
                                   const DeviceInfoResult& raw) {
  return DeviceInfoResult{typeSetting.value_or(raw.deviceType),
                          modelSetting ? modelSetting : raw.deviceModel};
}

DeviceInfoResult computeDeviceInfo(platform::state::ViewRef& ref) {
  auto [type, model] = ref.watch(settingsProvider, [](const SettingsState& s) {
    return std::pair(s.deviceType, s.deviceModel);
  });
  const DeviceInfoResult& raw = ref.watch(deviceRawInfoProvider);
  return resolveDeviceInfo(type, model, raw);
}

void syncDeviceInfoWithWorkers(platform::state::Ref& ref, const DeviceInfoResult& next) {
  // Whatever the dispatch throws ends here, so a failed sync does not reach the code that
  // announced the change.
  try {
    ref.dispatch(common::parentIsolateProvider, common::IsolateSyncDeviceInfoAction(next));
  } catch (...) {
    ref.reportError(std::current_exception(), {});
  }
}

}  // namespace zt::app
