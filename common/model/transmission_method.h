#pragma once

#include "platform/json/codec.h"

namespace zt::common {

// The ways a file or call can reach a device.
enum class TransmissionMethod { http, webrtc };
ZT_JSON_ENUM(TransmissionMethod, http, webrtc)

}  // namespace zt::common
