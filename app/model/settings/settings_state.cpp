/*
 * Gives a colour mode its text form from its enum name.
 */
#include "app/model/settings/settings_state.h"

#include "platform/json/mapper.h"

std::string zt::platform::json::Codec<zt::app::ColorMode>::text(zt::app::ColorMode mode) {
  return "ColorMode." + std::string(enumName(mode));
}
