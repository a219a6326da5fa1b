#pragma once
// One peer (or this device) as the program knows it. Built from wire records, never sent as
// JSON itself. Changes make copies: each with...() returns a copy with one field replaced, and
// passing std::nullopt to it clears an optional field (not calling it keeps the field).

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/model/device_type.h"
#include "common/model/discovery_method.h"
#include "common/model/transmission_method.h"
#include "platform/json/codec.h"

namespace zt::common {

struct Device {
  std::optional<std::string> signalingId{};
  std::optional<std::string> ip{};
  std::string version{};
  int port = -1;  // -1: no port to use (signaling devices, this device with its server stopped)
  bool https = false;
  std::string fingerprint{};  // empty when the peer gave none
  std::string alias{};
  std::optional<std::string> avatarBase64{};
  std::optional<std::string> avatarHash{};
  std::optional<std::string> deviceModel{};
  DeviceType deviceType = DeviceType::desktop;
  bool download = false;
  std::set<DiscoveryMethod> discoveryMethods{};

  // http when any method is not signaling, webrtc when any is; empty without methods.
  std::set<TransmissionMethod> transmissionMethods() const;

  Device withSignalingId(std::optional<std::string> v) const {
    return with(&Device::signalingId, std::move(v));
  }
  Device withIp(std::optional<std::string> v) const { return with(&Device::ip, std::move(v)); }
  Device withVersion(std::string v) const { return with(&Device::version, std::move(v)); }
  Device withPort(int v) const { return with(&Device::port, v); }
  Device withHttps(bool v) const { return with(&Device::https, v); }
  Device withFingerprint(std::string v) const { return with(&Device::fingerprint, std::move(v)); }
  Device withAlias(std::string v) const { return with(&Device::alias, std::move(v)); }
  Device withAvatarBase64(std::optional<std::string> v) const {
    return with(&Device::avatarBase64, std::move(v));
  }
  Device withAvatarHash(std::optional<std::string> v) const {
    return with(&Device::avatarHash, std::move(v));
  }
  Device withDeviceModel(std::optional<std::string> v) const {
    return with(&Device::deviceModel, std::move(v));
  }
  Device withDeviceType(DeviceType v) const { return with(&Device::deviceType, v); }
  Device withDownload(bool v) const { return with(&Device::download, v); }
  Device withDiscoveryMethods(std::set<DiscoveryMethod> v) const {
    return with(&Device::discoveryMethods, std::move(v));
  }

  bool operator==(const Device&) const = default;

 private:
  template <class Field, class Value>
  Device with(Field Device::*field, Value&& value) const {
    Device copy = *this;
    copy.*field = std::forward<Value>(value);
    return copy;
  }
};
ZT_JSON_RECORD(Device, (signalingId, ip, version, port, https, fingerprint, alias, avatarBase64,
                        avatarHash, deviceModel, deviceType, download, discoveryMethods))

}  // namespace zt::common
