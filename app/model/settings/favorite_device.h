#pragma once
// A peer the user keeps by address and fingerprint. Stored as one JSON object per entry of the
// favourites list; "customAlias" may be missing and then reads as false.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/model/device.h"
#include "platform/json/codec.h"

namespace zt::app {

struct FavoriteDevice {
  std::string id{};
  std::string fingerprint{};
  std::string ip{};
  std::int64_t port = 0;
  std::string alias{};
  bool customAlias = false;  // the user chose the alias: a reported one must not replace it

  template <class Field, class Value>
  FavoriteDevice with(Field FavoriteDevice::*field, Value&& value) const {
    FavoriteDevice copy = *this;
    copy.*field = std::forward<Value>(value);
    return copy;
  }

  bool operator==(const FavoriteDevice&) const = default;
};
ZT_JSON_RECORD(FavoriteDevice, (id, fingerprint, ip, port, alias, customAlias),
               .defaulted = {"customAlias"})

// The first favourite whose fingerprint equals the device's exactly.
std::optional<FavoriteDevice> findDevice(const std::vector<FavoriteDevice>& favorites,
                                         const common::Device& device);

}  // namespace zt::app
