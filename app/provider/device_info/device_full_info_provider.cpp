/*
 * Gathers the values that describe this device and folds them into one record.
 * computeDeviceFullInfo collects the inputs from the state container; buildDeviceFullInfo then
 * chooses between the server's values and the fallbacks. The choice depends on its argument alone,
 * so it can run without a container.
 */
#include "app/provider/device_info/device_full_info_provider.h"

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/settings/settings_provider.h"
#include "common/model/protocol_version.h"

namespace zt::app {
namespace {
constexpr const char* kNoAddress = "-";
constexpr int kNoPort = -1;
}  // namespace

common::Device buildDeviceFullInfo(const DeviceFullInfoInputs& inputs) {
  const std::optional<ServerStateInput>& server = inputs.server;
  common::Device device;
  device.signalingId = std::nullopt;
  // Only the first listed address is taken, so the order of localIps decides which one is shown.
  device.ip = inputs.localIps.empty() ? std::string(kNoAddress) : inputs.localIps.front();
  device.version = std::string(common::kProtocolVersion);
  device.port = server ? server->port : kNoPort;
  device.https = server ? server->https : true;
  device.fingerprint = inputs.fingerprint;
  // A present server decides the alias even when its alias is empty; the setting counts only
  // without a server.
  device.alias = server ? server->alias : inputs.aliasSetting;
  std::optional<std::string> serverAvatar = server ? server->avatarBase64 : std::nullopt;
  device.avatarBase64 = serverAvatar ? serverAvatar : inputs.profileAvatar;
  std::optional<std::string> serverHash = server ? server->avatarHash : std::nullopt;
  // Has to follow the avatar choice, because a missing server hash is computed from the avatar
  // just chosen: a server with an avatar but no hash gets the hash of its own avatar.
  device.avatarHash = serverHash ? serverHash : computeAvatarHash(device.avatarBase64);
  device.deviceModel = inputs.deviceInfo.deviceModel;
  device.deviceType = inputs.deviceInfo.deviceType;
  device.download = server && server->webShareActive;
  device.discoveryMethods = {};
  return device;
}

common::Device computeDeviceFullInfo(platform::state::ViewRef& ref) {
  DeviceFullInfoInputs inputs;
  // The selector narrows the watch to the address list, so other changes of the network state
  // cause no rebuild.
  inputs.localIps =
      ref.watch(localIpProvider, [](const NetworkState& network) { return network.localIps; });
  inputs.server = ref.watch(serverInputProvider);
  inputs.deviceInfo = ref.watch(deviceInfoProvider);
  inputs.aliasSetting = ref.watch(settingsProvider, [](const SettingsState& s) { return s.alias; });
  inputs.profileAvatar = ref.watch(profileAvatarProvider);
  // Read, not watched: the identity does not change while the program runs.
  inputs.fingerprint = ref.read(persistenceProvider).get().securityContext().certificateHash;
  return buildDeviceFullInfo(inputs);
}

}  // namespace zt::app
