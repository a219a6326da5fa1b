#pragma once

#include <optional>
#include <string>

#include "common/model/device.h"
#include "common/model/device_type.h"
#include "common/model/protocol_type.h"
#include "platform/json/codec.h"

namespace zt::common {

// The multicast datagram: RegisterDto's fields, then the request to answer under both of its
// names (writers set both alike).
struct MulticastDto {
  std::string alias{};
  std::optional<std::string> version{};
  std::optional<std::string> deviceModel{};
  std::optional<DeviceType> deviceType{};
  std::string fingerprint{};
  std::optional<int> port{};
  std::optional<ProtocolType> protocol{};
  std::optional<bool> download{};
  std::optional<bool> announcement{};
  std::optional<bool> announce{};

  // Either name being true asks every listener to answer.
  bool asksForAnswer() const { return announcement.value_or(false) || announce.value_or(false); }

  bool operator==(const MulticastDto&) const = default;
};
ZT_JSON_RECORD(MulticastDto, (alias, version, deviceModel, deviceType, fingerprint, port, protocol,
                              download, announcement, announce))

// The announcing device at `ip`; a missing port or protocol falls back to this device's own.
Device toDevice(const MulticastDto& dto, std::string ip, int ownPort, bool ownHttps);

}  // namespace zt::common
