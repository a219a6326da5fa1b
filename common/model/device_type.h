#pragma once

#include "platform/json/codec.h"

namespace zt::common {

// Kind of device; written by its lower-case name, and anything unknown reads as desktop.
enum class DeviceType { mobile, desktop, web, headless, server };
ZT_JSON_ENUM(DeviceType, mobile, desktop, web, headless, server)
ZT_JSON_ENUM_DEFAULT(DeviceType, desktop)

}  // namespace zt::common
