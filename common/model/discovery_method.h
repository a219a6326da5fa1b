#pragma once
// How a device was found. The three kinds compare by their fields, so a set of them holds each
// address or server once and at most one multicast sighting. Their JSON carries no tag, so a
// bare DiscoveryMethod cannot be read back.

#include <compare>
#include <string>
#include <variant>

#include "platform/json/codec.h"

namespace zt::common {

struct MulticastDiscovery {
  auto operator<=>(const MulticastDiscovery&) const = default;
};
ZT_JSON_RECORD(MulticastDiscovery, ())

// Found through an HTTP info, register or scan exchange with `ip`.
struct HttpDiscovery {
  std::string ip{};
  auto operator<=>(const HttpDiscovery&) const = default;
};
ZT_JSON_RECORD(HttpDiscovery, (ip))

// Listed by the signaling server at this URL.
struct SignalingDiscovery {
  std::string signalingServer{};
  auto operator<=>(const SignalingDiscovery&) const = default;
};
ZT_JSON_RECORD(SignalingDiscovery, (signalingServer))

using DiscoveryMethod = std::variant<MulticastDiscovery, HttpDiscovery, SignalingDiscovery>;

}  // namespace zt::common
