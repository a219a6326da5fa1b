/*
 * Reports no accent colours, so preInit passes dynamicColorsAvailable as false to persistence.
 */
#include "app/provider/startup/app_providers.h"

namespace zt::app {

std::optional<DynamicColors> getDynamicColors() {
  return std::nullopt;
}

}  // namespace zt::app
