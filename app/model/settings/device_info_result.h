#pragma once
// The record lives in common/model so that the workers' settings snapshot can carry it.

#include "common/model/device_info_result.h"

namespace zt::app {

using common::DeviceInfoResult;

}  // namespace zt::app
